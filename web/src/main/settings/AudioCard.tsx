// Input device, the live microphone test and the system-audio switch.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Button, Card } from '../../components/ui';
import { invoke } from '../../lib/bridge';
import { useBridgeEvent } from '../../lib/useEvent';
import { type Settings, storeSetting, SwitchRow } from './common';

interface AudioDevice {
  id: string;
  name: string;
  is_default: boolean;
}

export function AudioCard({ settings }: { settings: Settings | null }) {
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [device, setDevice] = useState('default');
  const [systemAudio, setSystemAudio] = useState(true);
  const [testing, setTesting] = useState(false);
  const [level, setLevel] = useState(0);
  const testingNow = useRef(false);
  testingNow.current = testing;

  useEffect(() => {
    invoke<AudioDevice[]>('get_audio_devices').then(setDevices).catch((e) => console.error('Failed to load audio devices:', e));
    // Leaving the view ends a running test.
    return () => {
      if (testingNow.current) invoke('stop_mic_test').catch(() => {});
    };
  }, []);

  useEffect(() => {
    if (!settings) return;
    setDevice(settings.input_device || 'default');
    setSystemAudio(settings.record_system_audio === undefined || settings.record_system_audio === 'true');
  }, [settings]);

  useBridgeEvent<number>('mic-test-level', (l) => {
    if (testingNow.current && typeof l === 'number' && Number.isFinite(l)) setLevel(Math.max(0, Math.min(1, l)));
  });

  const startTest = async (deviceId: string) => {
    try {
      await invoke('start_mic_test', { deviceId });
      setTesting(true);
    } catch (e) {
      console.error('Failed to start microphone test:', e);
    }
  };

  const stopTest = async () => {
    try {
      await invoke('stop_mic_test');
    } catch (e) {
      console.error('Failed to stop microphone test:', e);
    }
    setTesting(false);
    setLevel(0);
  };

  const choose = async (id: string) => {
    setDevice(id);
    await storeSetting('input_device', id);
    if (testingNow.current) await startTest(id);
  };

  const pct = Math.round(level * 100);
  return (
    <Card title="Audio" class="settings-card card-audio">
      <div class="field">
        <label class="field-label" for="input-device">Input Device</label>
        <div class="field-line">
          <select id="input-device" class="select" value={device}
            onChange={(e) => void choose((e.target as HTMLSelectElement).value)}>
            <option value="default">System Default</option>
            {devices.map((d) => <option key={d.id} value={d.id}>{d.id}</option>)}
          </select>
          <Button onClick={() => void (testing ? stopTest() : startTest(device))}>
            {testing ? 'Stop Test' : 'Test Microphone'}
          </Button>
        </div>
        {testing && (
          <div class="mic-level" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
            <div class="mic-level-rest" style={{ width: `${100 - pct}%` }} />
          </div>
        )}
      </div>
      <SwitchRow name="record_system_audio" label="Record system audio" checked={systemAudio}
        hint="When enabled, system audio (e.g. meeting participants) will be mixed with your microphone input."
        onChange={(on) => { setSystemAudio(on); void storeSetting('record_system_audio', on ? 'true' : 'false'); }} />
    </Card>
  );
}
