// A catalogue request that failed: what could not be loaded, why, and a
// Retry button. While an automatic retry is planned the line says so; once
// they are used up it waits for the button ("stopped").
export function LoadFailure({
  className,
  what,
  reason,
  retryInMs = null,
  onRetry,
}: {
  className: string;
  what: string;
  reason: string;
  retryInMs?: number | null;
  onRetry: () => void;
}) {
  return (
    <div className={`load-failure ${className}`} role="alert" data-state={retryInMs === null ? "stopped" : "retrying"}>
      <span className="load-failure__text">
        {what}: <span className="load-failure__reason">{reason}</span>
        {retryInMs !== null ? <span className="load-failure__note"> · trying again in {Math.ceil(retryInMs / 1000)} s</span> : null}
      </span>
      <button type="button" className="load-failure__retry retry-button" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}
