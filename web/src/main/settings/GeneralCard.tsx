// The General switches, the auto-summary template and the global shortcut.
import { useEffect, useState } from 'preact/hooks';
import { Card } from '../../components/ui';
import { invoke } from '../../lib/bridge';
import type { SummaryTemplate } from '../../lib/types';
import { timeFormat } from '../store';
import { type Settings, storeSetting, SwitchRow } from './common';
import { ShortcutRecorder } from './ShortcutRecorder';

const FLAGS = [
  ['auto_transcribe', 'Auto-transcribe after recording', 'Automatically start transcription when a recording is stopped.'],
  ['auto_summary', 'Auto-summarize after transcription', 'Automatically generate a summary after transcription completes.'],
  ['keep_audio_files', 'Keep audio files', 'When disabled, WAV files are deleted after successful transcription to save disk space.'],
] as const;

const DEFAULT_SHORTCUT = 'CmdOrCtrl+Shift+R';

export function GeneralCard({ settings, templates }: { settings: Settings | null; templates: SummaryTemplate[] | null }) {
  const [flags, setFlags] = useState<Record<string, boolean>>({});
  const [shortcut, setShortcut] = useState(DEFAULT_SHORTCUT);
  const [template, setTemplate] = useState('general');
  const [shortcutError, setShortcutError] = useState<string | null>(null);

  useEffect(() => {
    if (!settings) return;
    const next: Record<string, boolean> = {};
    for (const key of ['auto_transcribe', 'auto_summary', 'keep_audio_files', 'show_recorder_on_start', 'global_shortcut_enabled']) {
      if (settings[key] !== undefined) next[key] = settings[key] === 'true';
    }
    setFlags(next);
    if (settings.global_shortcut_key) setShortcut(settings.global_shortcut_key);
    if (settings.auto_summary_template) setTemplate(settings.auto_summary_template);
  }, [settings]);

  const flag = (key: string) => flags[key] ?? true;
  const setFlag = async (key: string, on: boolean) => {
    setFlags((all) => ({ ...all, [key]: on }));
    return storeSetting(key, on ? 'true' : 'false');
  };

  const reloadShortcut = async () => {
    try {
      await invoke('reload_global_shortcut');
      setShortcutError(null);
    } catch (e) {
      setShortcutError(e instanceof Error ? e.message : String(e));
    }
  };

  const twentyFour = timeFormat.value === '24h';
  const setTimeFormat = (on: boolean) => {
    timeFormat.value = on ? '24h' : '12h';
    void storeSetting('time_format', on ? '24h' : '12h');
  };

  const recorded = async (accelerator: string) => {
    setShortcut(accelerator);
    if (await storeSetting('global_shortcut_key', accelerator)) await reloadShortcut();
  };

  const missingTemplate = templates !== null && !templates.some((t) => t.slug === template);
  return (
    <Card title="General" class="settings-card card-general">
      {FLAGS.map(([key, label, hint]) => (
        <SwitchRow key={key} name={key} label={label} hint={hint} checked={flag(key)} onChange={(on) => void setFlag(key, on)}>
          {key === 'auto_summary' && flag(key) && (
            <div class="field">
              <label class="field-label" for="auto-summary-template">Template</label>
              <select id="auto-summary-template" class="select" value={template}
                onChange={(e) => {
                  const slug = (e.target as HTMLSelectElement).value;
                  setTemplate(slug);
                  void storeSetting('auto_summary_template', slug);
                }}>
                {missingTemplate && <option value={template} disabled hidden>{template}</option>}
                {(templates ?? []).map((t) => <option key={t.slug} value={t.slug}>{t.name}</option>)}
              </select>
              {missingTemplate && <div class="field-error">Selected template not found</div>}
            </div>
          )}
        </SwitchRow>
      ))}
      <SwitchRow name="time_format" label="24-hour time" checked={twentyFour} onChange={setTimeFormat}
        hint={twentyFour ? 'Dates shown as day/month/year, times in 24-hour format.'
          : 'Dates shown as month/day/year, times in 12-hour format with AM/PM.'} />
      <SwitchRow name="show_recorder_on_start" label="Show recorder when recording starts"
        hint="Automatically open the floating recorder widget when a new recording begins."
        checked={flag('show_recorder_on_start')} onChange={(on) => void setFlag('show_recorder_on_start', on)} />
      <SwitchRow name="global_shortcut_enabled" label="Global shortcut"
        hint="Use a keyboard shortcut to quickly show the recorder overlay."
        checked={flag('global_shortcut_enabled')}
        onChange={async (on) => { if (await setFlag('global_shortcut_enabled', on)) await reloadShortcut(); }}>
        {flag('global_shortcut_enabled') && (
          <div class="field">
            <ShortcutRecorder value={shortcut} onRecord={(a) => void recorded(a)} />
            {shortcutError && <div class="field-error">{shortcutError}</div>}
          </div>
        )}
      </SwitchRow>
    </Card>
  );
}
