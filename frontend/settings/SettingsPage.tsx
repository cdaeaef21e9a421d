// The settings page; the panel's sections load with this chunk.
export default function SettingsPage({ visible }: { visible: boolean }) {
  return (
    <div className="settings-panel" aria-hidden={!visible}>
      <h2 className="settings-panel__title">Settings</h2>
    </div>
  );
}
