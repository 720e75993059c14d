// Shortcut texts as the program stores them ("CmdOrCtrl+Shift+R"): built from
// key presses in the recorder and split into caps for display. The Super key
// is a modifier of its own ("Super"): folding it into Ctrl would make the
// program grab a different shortcut from the one the user pressed.

export interface KeyPress {
  code: string;
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const NAMED = new Set(['Space', 'Enter', 'Tab', 'Backspace', 'Delete', 'Escape', 'Home', 'End', 'PageUp', 'PageDown']);
const ARROWS: Record<string, string> = { ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right' };
const PUNCTUATION: Record<string, string> = {
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
  Quote: "'", Comma: ',', Period: '.', Slash: '/', Backquote: '`',
};
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'Hyper', 'AltGraph']);

// The key's name from its physical code, or null for keys a shortcut cannot use.
export function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `num${m[1]}`;
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  if (NAMED.has(code)) return code;
  if (Object.hasOwn(ARROWS, code)) return ARROWS[code];
  if (Object.hasOwn(PUNCTUATION, code)) return PUNCTUATION[code];
  return null;
}

// The shortcut a key press forms, or null (a modifier alone, no modifier held, an unusable key).
export function acceleratorFrom(e: KeyPress): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  if (!(e.ctrlKey || e.shiftKey || e.altKey || e.metaKey)) return null;
  const key = keyName(e.code);
  if (!key) return null;
  return [...modifierParts(e), key].join('+');
}

function modifierParts(e: Omit<KeyPress, 'code' | 'key'>): string[] {
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('CmdOrCtrl');
  if (e.shiftKey) parts.push('Shift');
  if (e.altKey) parts.push('Alt');
  if (e.metaKey) parts.push('Super');
  return parts;
}

const MODIFIER_CAPS: Record<string, string> = { cmdorctrl: 'Ctrl', shift: 'Shift', alt: 'Alt', super: 'Super' };

export interface Cap {
  text: string;
  modifier: boolean;
}

// The modifiers held during capture, as the caps show them.
export function heldCaps(e: Omit<KeyPress, 'code' | 'key'>): Cap[] {
  return modifierParts(e).map((p) => ({ text: MODIFIER_CAPS[p.toLowerCase()], modifier: true }));
}

// A stored shortcut as caps; an empty text gives none.
export function acceleratorCaps(accelerator: string): Cap[] {
  if (!accelerator) return [];
  return accelerator.split('+').map((part) => {
    const name = MODIFIER_CAPS[part.toLowerCase()];
    return name ? { text: name, modifier: true } : { text: part, modifier: false };
  });
}
