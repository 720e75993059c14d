import { describe, expect, test } from 'vitest';
import { portFromField } from '../src/lib/apiPort';
import { acceleratorCaps, acceleratorFrom, heldCaps, keyName } from '../src/lib/shortcut';

const press = (code: string, mods: string, key = code) => ({
  code, key,
  ctrlKey: mods.includes('c'), shiftKey: mods.includes('s'), altKey: mods.includes('a'), metaKey: mods.includes('m'),
});

describe('shortcut from a key press', () => {
  test.each([
    ['KeyK', 'cs', 'k', 'CmdOrCtrl+Shift+K'],
    ['KeyK', '', 'k', null],
    ['F5', 'sa', 'F5', 'Shift+Alt+F5'],
    ['F12', 'c', 'F12', 'CmdOrCtrl+F12'],
    ['KeyK', 'm', 'k', 'Super+K'],
    ['KeyR', 'cm', 'r', 'CmdOrCtrl+Super+R'],
    ['Digit7', 'a', '7', 'Alt+7'],
    ['Numpad3', 'c', '3', 'CmdOrCtrl+num3'],
    ['Space', 'c', ' ', 'CmdOrCtrl+Space'],
    ['ArrowLeft', 'ca', 'ArrowLeft', 'CmdOrCtrl+Alt+Left'],
    ['Slash', 'c', '/', 'CmdOrCtrl+/'],
    ['Backquote', 's', '`', 'Shift+`'],
    ['ShiftLeft', 's', 'Shift', null],
    ['ControlRight', 'c', 'Control', null],
    ['MetaLeft', 'm', 'Meta', null],
    ['AltLeft', 'a', 'Alt', null],
    ['CapsLock', 'c', 'CapsLock', null],
    ['NumpadAdd', 'c', '+', null],
    ['F123', 'c', 'F123', null],
  ])('%s with %s', (code, mods, key, want) => {
    expect(acceleratorFrom(press(code, mods, key))).toBe(want);
  });

  test.each([
    ['KeyA', 'A'], ['Digit0', '0'], ['Numpad9', 'num9'], ['F1', 'F1'], ['F24', 'F24'], ['PageDown', 'PageDown'],
    ['ArrowUp', 'Up'], ['BracketLeft', '['], ['Backslash', '\\'], ['Quote', "'"], ['Equal', '='],
    ['IntlBackslash', null], ['Keya', null], ['constructor', null],
  ])('key name of %s', (code, want) => {
    expect(keyName(code)).toBe(want);
  });
});

describe('shortcut caps', () => {
  const caps = (text: string) => acceleratorCaps(text).map((c) => (c.modifier ? `[${c.text}]` : c.text)).join(' ');
  test.each([
    ['CmdOrCtrl+Shift+R', '[Ctrl] [Shift] R'],
    ['Alt+F5', '[Alt] F5'],
    ['Super+K', '[Super] K'],
    ['cmdorctrl+num1', '[Ctrl] num1'],
    ['', ''],
  ])('%s', (text, want) => {
    expect(caps(text)).toBe(want);
  });

  test('held modifiers during capture', () => {
    expect(heldCaps(press('', 'csam')).map((c) => c.text)).toEqual(['Ctrl', 'Shift', 'Alt', 'Super']);
    expect(heldCaps(press('', ''))).toEqual([]);
  });
});

describe('the API port field', () => {
  test.each([
    ['9876', 9876], ['8080', 8080], [' 4000 ', 4000], ['abc', 9876], ['0', 9876], ['', 9876],
    ['-5', 9876], ['65536', 9876], ['12abc', 12],
  ])('%j', (text, want) => {
    expect(portFromField(text)).toBe(want);
  });
});
