// The recorder overlay: one pill with the full recording controls on a
// transparent window; the whole pill moves the window.
import { X } from 'lucide-preact';
import { RecordingControls } from '../components/RecordingControls';
import { currentWindow } from '../lib/bridge';
import { startPage } from '../lib/page';

function Overlay() {
  const drag = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest('button, input, select')) return;
    currentWindow.startDragging().catch((err) => console.error('Failed to start dragging:', err));
  };
  return (
    <div class="overlay-stage">
      <div class="pill" onMouseDown={drag}>
        <RecordingControls variant="full" />
        <button type="button" class="pill-close" aria-label="Hide recorder" title="Hide recorder"
          onClick={() => currentWindow.hide().catch((e) => console.error('Failed to hide recorder:', e))}>
          <X />
        </button>
      </div>
    </div>
  );
}

startPage(<Overlay />);
