// The two model cards and the inference engine card, which share the
// download progress of "model-download-progress".
import { useEffect, useState } from 'preact/hooks';
import { Badge, Button, Card, ProgressBar } from '../../components/ui';
import { invoke } from '../../lib/bridge';
import { formatModelSize, modelExtras } from '../../lib/models';
import type { ModelDownloadProgress, ModelInfo } from '../../lib/types';
import { useBridgeEvent } from '../../lib/useEvent';

const SERVER = 'llama-server';

type Progress = Record<string, ModelDownloadProgress>;

function ModelRow({ model, progress, onChanged, onDownloadEnd }: {
  model: ModelInfo; progress?: ModelDownloadProgress; onChanged: () => void; onDownloadEnd: () => void;
}) {
  const { description } = modelExtras(model);
  const run = (what: string, call: () => Promise<unknown>) => async () => {
    try {
      await call();
    } catch (e) {
      console.error(`Failed to ${what} model ${model.id}:`, e);
    }
    onChanged();
  };
  const download = async () => {
    try {
      await invoke('download_model', { modelId: model.id });
    } catch (e) {
      console.error(`Failed to download model ${model.id}:`, e);
    }
    onDownloadEnd();
  };
  const busy = model.status === 'downloading' || progress !== undefined;
  return (
    <div class="model-row" data-model={model.id}>
      <div class="model-info">
        <div class="model-name">
          {model.display_name}
          {model.file_size_bytes != null && <span class="muted">{formatModelSize(model.file_size_bytes)}</span>}
          {model.is_selected && <Badge tone="success">Active</Badge>}
        </div>
        {description && <div class="model-desc">{description}</div>}
        {progress && <ProgressBar value={(progress.progress ?? 0) * 100} />}
      </div>
      <div class="model-actions">
        {model.status === 'ready' && !model.is_selected && (
          <Button size="sm" onClick={run('select', () => invoke('select_model', { modelId: model.id, modelType: model.model_type }))}>
            Use
          </Button>
        )}
        {model.status === 'ready' && (
          <Button size="sm" variant="ghost" onClick={run('delete', () => invoke('delete_model', { modelId: model.id }))}>
            Delete
          </Button>
        )}
        {(model.status === 'available' || model.status === 'error') && (
          <Button size="sm" variant="primary" disabled={busy} onClick={download}>{busy ? 'Downloading' : 'Download'}</Button>
        )}
      </div>
    </div>
  );
}

function InferenceEngineCard({ progress, dropProgress }: { progress?: ModelDownloadProgress; dropProgress: () => void }) {
  const [installed, setInstalled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);

  // Opening the view installs the server program when it is missing.
  useEffect(() => {
    invoke('download_llama_server').then(() => setInstalled(true), (e) => {
      console.error('llama-server is not installed:', e);
      setInstalled(false);
    });
  }, []);

  const download = async () => {
    setBusy(true);
    try {
      await invoke('download_llama_server', { force: installed === true });
      setInstalled(true);
      dropProgress();
    } catch (e) {
      console.error('Failed to download llama-server:', e);
    }
    setBusy(false);
  };

  return (
    <Card title="Inference Engine" class="settings-card card-engine">
      <p class="card-text">llama-server runs summarization models in a separate process for stability.</p>
      <div class="model-row" data-model={SERVER}>
        <div class="model-info">
          <div class="model-name">
            llama-server
            {installed !== null && <Badge tone={installed ? 'success' : 'neutral'}>{installed ? 'Installed' : 'Not installed'}</Badge>}
          </div>
          {busy && progress && <ProgressBar value={(progress.progress ?? 0) * 100} />}
        </div>
        <div class="model-actions">
          <Button size="sm" busy={busy} onClick={download}>{installed ? 'Re-download' : 'Download'}</Button>
        </div>
      </div>
    </Card>
  );
}

export function ModelCards() {
  const [models, setModels] = useState<ModelInfo[]>([]);
  const [progress, setProgress] = useState<Progress>({});

  const reload = () => invoke<ModelInfo[]>('get_models').then(setModels).catch((e) => console.error('Failed to load models:', e));
  useEffect(() => void reload(), []);
  useBridgeEvent<ModelDownloadProgress>('model-download-progress', (p) => {
    setProgress((all) => ({ ...all, [p.model_id]: p }));
  });
  const drop = (id: string) => setProgress(({ [id]: _, ...rest }) => rest);

  const card = (title: string, type: string, cls: string) => (
    <Card title={title} class={`settings-card ${cls}`}>
      {models.filter((m) => m.model_type === type).map((m) => (
        <ModelRow key={m.id} model={m} progress={progress[m.id]} onChanged={() => void reload()}
          onDownloadEnd={() => { drop(m.id); void reload(); }} />
      ))}
    </Card>
  );
  return (
    <>
      {card('Transcription Models', 'transcription', 'card-transcription-models')}
      {card('Summarization Models', 'summarization', 'card-summarization-models')}
      <InferenceEngineCard progress={progress[SERVER]} dropProgress={() => drop(SERVER)} />
    </>
  );
}
