// Pieces the Settings cards share: stored values, the program's version and the switch row.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { getVersion, invoke } from '../../lib/bridge';

export type Settings = Record<string, string>;

// The running program's version; null until the shell has answered.
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    getVersion().then(setVersion).catch((e) => console.error('Failed to read the version:', e));
  }, []);
  return version;
}

export async function storeSetting(key: string, value: string): Promise<boolean> {
  try {
    await invoke('update_setting', { key, value });
    return true;
  } catch (e) {
    console.error(`Failed to update ${key}:`, e);
    return false;
  }
}

export function Switch({ checked, disabled, label, onChange }: {
  checked: boolean; disabled?: boolean; label: string; onChange: (on: boolean) => void;
}) {
  return (
    <label class="switch">
      <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled}
        onChange={(e) => onChange((e.target as HTMLInputElement).checked)} />
      <span class="switch-track" />
    </label>
  );
}

export function SwitchRow({ label, hint, checked, disabled, onChange, children, name }: {
  label: string; hint: string; checked: boolean; disabled?: boolean; name?: string;
  onChange: (on: boolean) => void; children?: ComponentChildren;
}) {
  return (
    <div class="setting-row" data-setting={name}>
      <div class="setting-text">
        <div class="setting-label">{label}</div>
        <div class="setting-hint">{hint}</div>
      </div>
      <Switch checked={checked} disabled={disabled} label={label} onChange={onChange} />
      {children && <div class="setting-extra">{children}</div>}
    </div>
  );
}
