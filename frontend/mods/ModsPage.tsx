// The mods page; its header, installed mods and catalogue come in their own
// chunk with later work.
export default function ModsPage({ visible }: { visible: boolean }) {
  return (
    <div className="mods-page" aria-hidden={!visible}>
      <h2 className="mods-page__title">Mods</h2>
    </div>
  );
}
