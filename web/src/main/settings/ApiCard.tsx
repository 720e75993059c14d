// The local HTTP API: on/off, its port, the address it runs on and its token.
import { RefreshCw } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { CopyButton } from '../../components/CopyButton';
import { Button, Card } from '../../components/ui';
import { DEFAULT_API_PORT, portFromField } from '../../lib/apiPort';
import { invoke, openUrl } from '../../lib/bridge';
import { Switch } from './common';

interface ApiStatus {
  enabled: boolean;
  port: number | null;
  token: string | null;
}

export function ApiCard() {
  const [status, setStatus] = useState<ApiStatus | null>(null);
  const [port, setPort] = useState(String(DEFAULT_API_PORT));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke<ApiStatus>('get_api_status').then(setStatus).catch((e) => console.error('Failed to load API status:', e));
  }, []);

  const toggle = async (on: boolean) => {
    setBusy(true);
    setError(null);
    try {
      setStatus(await invoke<ApiStatus>(on ? 'start_api_server' : 'stop_api_server', on ? { port: portFromField(port) } : undefined));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
    setBusy(false);
  };

  const regenerate = async () => {
    try {
      const token = await invoke<string>('regenerate_api_token');
      setStatus((s) => (s ? { ...s, token } : s));
    } catch (e) {
      console.error('Failed to regenerate the API token:', e);
    }
  };

  const running = status?.enabled === true;
  const address = running && status?.port ? `http://127.0.0.1:${status.port}` : null;
  return (
    <Card title="Local HTTP API" class="settings-card card-api"
      actions={<Switch label="Local HTTP API" checked={running} disabled={busy} onChange={(on) => void toggle(on)} />}>
      <p class="card-text">Enable a local HTTP API for third-party integrations. The API runs on localhost only.</p>
      {error && <div class="error-box">{error}</div>}
      <label class="field">
        <span class="field-label">Port</span>
        <input class="input port-input" type="text" inputMode="numeric" value={port} disabled={running}
          onInput={(e) => setPort((e.target as HTMLInputElement).value)} />
      </label>
      {address && (
        <div class="api-address">
          Running on{' '}
          <a href={address} onClick={(e) => { e.preventDefault(); openUrl(address).catch((err) => console.error('Failed to open URL:', err)); }}>
            {address}
          </a>
        </div>
      )}
      {running && status?.token && (
        <div class="api-token">
          <div class="field-label">Bearer Token</div>
          <div class="token-line">
            <code class="token">{status.token}</code>
            <CopyButton what="token" text={() => status.token ?? ''} />
            <Button size="sm" variant="ghost" onClick={regenerate}><RefreshCw /> Regenerate</Button>
          </div>
          <div class="setting-hint">
            Include as <code>Authorization: Bearer </code><code>&lt;token&gt;</code> in API requests.
          </div>
        </div>
      )}
    </Card>
  );
}
