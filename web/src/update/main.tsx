// The update window: the main page asks for a check with "check-update" and shows
// the window; closing it only hides it, so the next check finds the page alive.
import { useEffect, useRef } from 'preact/hooks';
import { Markdown } from '../components/Markdown';
import { Button, ProgressBar, Spinner } from '../components/ui';
import { currentWindow, relaunch } from '../lib/bridge';
import { startPage } from '../lib/page';
import { checkForUpdate, downloadAndInstall } from '../lib/updater';
import { useBridgeEvent } from '../lib/useEvent';
import { useWindowFitsContent } from '../lib/useWindowFitsContent';
import { UpdateWindow } from './updateWindow';

const WIDTH = 500;
const MIN_HEIGHT = 150;
const MAX_HEIGHT = 420;

const update = new UpdateWindow({ check: checkForUpdate, downloadAndInstall });

// The close button hides the window instead of ending the page.
function useCloseHides() {
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    currentWindow
      .onCloseRequested((request) => {
        request.preventDefault();
        return currentWindow.hide().catch((e) => console.error('Failed to hide the update window:', e));
      })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch((e) => console.error('Failed to take over the close request:', e));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
}

function restart() {
  relaunch().catch((e) => console.error('Failed to restart:', e));
}

function Version() {
  return <>Version v{update.version.value}</>;
}

function Body() {
  switch (update.state.value) {
    case 'idle':
      return <p class="update-line update-muted">Waiting...</p>;
    case 'checking':
      return <p class="update-line update-muted"><Spinner size={15} /> Checking for updates...</p>;
    case 'available': {
      const notes = update.notes.value;
      return (
        <>
          <p class="update-line"><Version /> is available.</p>
          {notes != null && <div class="update-notes"><Markdown text={notes} /></div>}
          <div class="update-actions">
            <Button variant="primary" onClick={() => void update.install()}>Download &amp; Install</Button>
          </div>
        </>
      );
    }
    case 'downloading':
      return (
        <>
          <p class="update-line"><Version /></p>
          <div class="update-progress">
            <div class="update-progress-label">
              <span>Downloading update...</span>
              <span class="update-percent">{update.percent.value}%</span>
            </div>
            <ProgressBar value={update.percent.value} />
          </div>
        </>
      );
    case 'ready':
      return (
        <>
          <p class="update-line"><Version /></p>
          <p class="update-line update-success">Update installed. Restart to apply.</p>
          <div class="update-actions">
            <Button variant="primary" onClick={restart}>Restart Now</Button>
          </div>
        </>
      );
    case 'error':
      return <p class="update-line update-error">{update.message.value}</p>;
  }
}

function Update() {
  const content = useRef<HTMLDivElement>(null);
  useWindowFitsContent(content, { width: WIDTH, minHeight: MIN_HEIGHT, maxHeight: MAX_HEIGHT, what: 'update window' });
  useCloseHides();
  useBridgeEvent<unknown>('check-update', () => void update.check());
  return (
    <div class="update" ref={content} data-state={update.state.value}>
      <Body />
    </div>
  );
}

startPage(<Update />);
