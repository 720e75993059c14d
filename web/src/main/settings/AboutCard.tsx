// The program's version, the setup wizard again and the log folder.
import { Button, Card } from '../../components/ui';
import { invoke, recreateWindow } from '../../lib/bridge';
import { useAppVersion } from './common';

export function AboutCard() {
  const version = useAppVersion();

  const rerunSetup = async () => {
    try {
      await invoke('update_setting', { key: 'setup_completed', value: 'false' });
      // The wizard's window is gone once it closed itself: the shell makes it again (or shows the one that lives).
      await recreateWindow('setup');
    } catch (e) {
      console.error('Failed to re-run setup:', e);
    }
  };

  return (
    <Card title="About" class="settings-card card-about">
      <p class="card-text">
        Quorvane v{version ?? '...'} — Local-first meeting transcription and summarization.
      </p>
      <div class="about-buttons">
        <Button onClick={rerunSetup}>Re-run Setup Wizard</Button>
        <Button onClick={() => invoke('open_log_directory').catch((e) => console.error('Failed to open logs:', e))}>Open Logs</Button>
      </div>
    </Card>
  );
}
