// The Settings view: every card loads when the view opens and stores each change at once.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../../lib/bridge';
import type { SummaryTemplate } from '../../lib/types';
import { AboutCard } from './AboutCard';
import { ApiCard } from './ApiCard';
import { AudioCard } from './AudioCard';
import type { Settings } from './common';
import { GeneralCard } from './GeneralCard';
import { ModelCards } from './ModelCards';
import { TemplatesCard } from './TemplatesCard';
import { UpdatesCard } from './UpdatesCard';

export function SettingsView() {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [templates, setTemplates] = useState<SummaryTemplate[] | null>(null);

  useEffect(() => {
    invoke<Settings>('get_settings').then(setSettings).catch((e) => console.error('Failed to load settings:', e));
  }, []);
  // The General card's template choice follows edits in the templates card.
  const reloadTemplates = () => {
    invoke<SummaryTemplate[]>('get_templates').then(setTemplates).catch((e) => console.error('Failed to load templates:', e));
  };

  return (
    <div class="view settings-view">
      <h1>Settings</h1>
      <AudioCard settings={settings} />
      <ModelCards />
      <TemplatesCard onChanged={reloadTemplates} />
      <GeneralCard settings={settings} templates={templates} />
      <ApiCard />
      <UpdatesCard />
      <AboutCard />
    </div>
  );
}
