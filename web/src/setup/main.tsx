// The first-run setup wizard: choose the two models, download them and the
// inference engine, then hand over to the main window.
import { Check } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';
import { Button, Card, ProgressBar, Spinner } from '../components/ui';
import { currentWindow, emit, invoke } from '../lib/bridge';
import { formatTransferSize } from '../lib/models';
import { startPage } from '../lib/page';
import type { ModelDownloadProgress, ModelInfo } from '../lib/types';
import { useBridgeEvent } from '../lib/useEvent';
import { useWindowFitsContent } from '../lib/useWindowFitsContent';
import { ModelPicker } from './ModelPicker';
import { type DownloadItem, SetupWizard } from './wizard';

const WIDTH = 680;
const MIN_HEIGHT = 300;

const wizard = new SetupWizard({
  downloadModel: (modelId) => invoke('download_model', { modelId }),
  downloadServer: () => invoke('download_llama_server'),
  selectModel: (modelId, modelType) => invoke('select_model', { modelId, modelType }),
});

let finishing = false;
async function finish() {
  if (finishing) return;
  finishing = true;
  try {
    await invoke('complete_setup');
    await emit('setup-complete', {});
    await currentWindow.close();
  } catch (e) {
    console.error('Failed to complete setup:', e);
    finishing = false;
  }
}

function loadModels() {
  const load = (modelType: string, into: typeof wizard.transcriptionModels) =>
    invoke<ModelInfo[]>('get_models_by_type', { modelType })
      .then((models) => { into.value = models; })
      .catch((e) => console.error(`Failed to load ${modelType} models:`, e));
  void load('transcription', wizard.transcriptionModels);
  void load('summarization', wizard.summarizationModels);
}

function ItemState({ item }: { item: DownloadItem }) {
  switch (item.status) {
    case 'pending':
      return <span class="dl-state">Waiting...</span>;
    case 'downloading':
      return (
        <span class="dl-state">
          <Spinner size={13} />
          {formatTransferSize(item.downloaded)}
          {item.total != null && ` / ${formatTransferSize(item.total)}`}
        </span>
      );
    case 'complete':
      return <span class="dl-state dl-complete"><Check width={14} height={14} /> Complete</span>;
    case 'error':
      return <span class="dl-state dl-error">Error</span>;
  }
}

function Downloads() {
  return (
    <Card title="Downloading models..." class="downloads">
      {wizard.items.value.map((item) => (
        <div class="dl-item" key={item.id} data-item={item.id}>
          <div class="dl-row">
            <span class="dl-name">{item.name}</span>
            <ItemState item={item} />
          </div>
          {item.status === 'downloading' && <ProgressBar value={item.progress * 100} />}
          {item.status === 'complete' && <ProgressBar value={100} />}
          {item.status === 'error' && item.error && <div class="dl-error-text">{item.error}</div>}
        </div>
      ))}
    </Card>
  );
}

function Actions() {
  if (wizard.countingDown.value) {
    return <Button variant="primary" onClick={finish}>Opening in {wizard.countdown.value}...</Button>;
  }
  if (!wizard.started.value) {
    return <Button variant="primary" onClick={() => void wizard.start()}>Download &amp; Get Started</Button>;
  }
  if (!wizard.finished.value) return <Button variant="primary" busy>Downloading models...</Button>;
  if (!wizard.anyFailed) return null;
  return (
    <div class="setup-failed">
      <p>Some downloads failed. You can retry or change your model selection.</p>
      <div class="setup-buttons">
        <Button variant="primary" onClick={() => void wizard.retry()}>Retry Failed Downloads</Button>
        <Button onClick={() => wizard.changeSelection()}>Change Selection</Button>
      </div>
    </div>
  );
}

function Setup() {
  const content = useRef<HTMLDivElement>(null);
  useWindowFitsContent(content, { width: WIDTH, minHeight: MIN_HEIGHT, what: 'setup window' });
  useEffect(loadModels, []);
  useBridgeEvent<ModelDownloadProgress>('model-download-progress', (p) => wizard.onProgress(p));

  const counting = wizard.countingDown.value;
  useEffect(() => {
    if (!counting) return;
    const timer = setInterval(() => {
      if (wizard.tick()) {
        clearInterval(timer);
        void finish();
      }
    }, 1000);
    return () => clearInterval(timer);
  }, [counting]);

  const locked = wizard.started.value;
  return (
    <div class="setup" ref={content}>
      <h1>Let's get you set up</h1>
      <p class="setup-lead">
        We'll download a couple of AI models to your computer so everything runs locally. This only takes a minute.
      </p>
      <Card class="pickers">
        <ModelPicker title="Transcription" hint="Converts speech to text" models={wizard.transcriptionModels.value}
          chosen={wizard.transcriptionId.value} onChoose={(id) => { wizard.transcriptionId.value = id; }}
          disabled={locked} />
        <ModelPicker title="Summarization" hint="Generates meeting summaries" models={wizard.summarizationModels.value}
          chosen={wizard.summarizationId.value} onChoose={(id) => { wizard.summarizationId.value = id; }}
          disabled={locked} />
      </Card>
      {wizard.started.value && <Downloads />}
      <div class="setup-actions"><Actions /></div>
    </div>
  );
}

startPage(<Setup />);
