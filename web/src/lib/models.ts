// How the pages show catalogue models: sizes, tier badges and the metadata extras.
import type { BadgeTone } from '../components/ui';
import type { ModelInfo } from './types';

export interface ModelExtras {
  tier?: string;
  ram?: string;
  description?: string;
}

// The stored metadata is text from the catalogue; anything unreadable counts as none.
export function modelExtras(model: Pick<ModelInfo, 'metadata'>): ModelExtras {
  if (!model.metadata) return {};
  try {
    const parsed: unknown = JSON.parse(model.metadata);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const o = parsed as Record<string, unknown>;
    const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
    return { tier: text(o.tier), ram: text(o.ram), description: text(o.description) };
  } catch {
    return {};
  }
}

const usable = (bytes: number) => (Number.isFinite(bytes) && bytes > 0 ? bytes : 0);

// A catalogue size: GB with one decimal, whole MB, or bytes.
export function formatModelSize(bytes: number): string {
  const b = usable(bytes);
  if (b >= 1e9) return `${(b / 1e9).toFixed(1)} GB`;
  if (b >= 1e6) return `${Math.round(b / 1e6)} MB`;
  return `${b} B`;
}

// A download's progress size: as above, with whole KB between bytes and MB.
export function formatTransferSize(bytes: number): string {
  const b = usable(bytes);
  if (b >= 1e6) return formatModelSize(b);
  if (b >= 1e3) return `${Math.round(b / 1e3)} KB`;
  return `${b} B`;
}

const TIERS: Record<string, [string, BadgeTone]> = {
  lite: ['Lightweight', 'neutral'],
  standard: ['Recommended', 'success'],
  default: ['Recommended', 'success'],
  pro: ['High Quality', 'warning'],
  quality: ['High Quality', 'warning'],
  multilingual: ['Multilingual', 'neutral'],
  long_context: ['Long Meetings', 'neutral'],
};

export function tierBadge(tier: string): { text: string; tone: BadgeTone } {
  const known = Object.hasOwn(TIERS, tier) ? TIERS[tier] : undefined;
  return known ? { text: known[0], tone: known[1] } : { text: tier, tone: 'neutral' };
}

// "466 MB" or "2.5 GB · 4.5 GB RAM".
export function sizeLine(model: ModelInfo): string {
  const size = model.file_size_bytes != null ? formatModelSize(model.file_size_bytes) : '';
  const { ram } = modelExtras(model);
  if (!ram) return size;
  return size ? `${size} · ${ram} RAM` : `${ram} RAM`;
}
