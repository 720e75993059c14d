// The running version and the check that hands an offer to the update window.
import { useState } from 'preact/hooks';
import { Button, Card } from '../../components/ui';
import { emitTo, getWindow } from '../../lib/bridge';
import { notify } from '../../lib/notices';
import { checkForUpdate } from '../../lib/updater';
import { useAppVersion } from './common';

const UPDATE_WINDOW = 'update';

export function UpdatesCard() {
  const version = useAppVersion();
  const [checking, setChecking] = useState(false);

  const check = async () => {
    setChecking(true);
    try {
      const offer = await checkForUpdate();
      if (offer) {
        // The update window runs its own check and shows the offer with its notes.
        await emitTo(UPDATE_WINDOW, 'check-update', {});
        const window = getWindow(UPDATE_WINDOW);
        await window.show();
        await window.setFocus();
      } else {
        notify('success', "You're on the latest version.");
      }
    } catch (e) {
      notify('error', `Update check failed: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setChecking(false);
    }
  };

  return (
    <Card title="Updates" class="settings-card card-updates">
      <div class="updates-line">
        <p class="card-text">Current version: {version != null ? `v${version}` : '...'}</p>
        <Button onClick={() => void check()} busy={checking}>Check for updates</Button>
      </div>
    </Card>
  );
}
