// Texts the pages show for times, dates and estimates.
import type { Segment } from './types';

const two = (n: number) => String(n).padStart(2, '0');

// Whole seconds as HH:MM:SS from an hour on, else MM:SS (recording time, session length).
export function formatClock(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

// Minutes, a colon and two-digit seconds (segment starts, the player's times).
export function formatOffset(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(total / 60)}:${two(total % 60)}`;
}

// How long a transcription should take, from its estimate in milliseconds.
export function estimateText(estimateMs: number, basedOnHistory: boolean): string {
  const prefix = basedOnHistory ? 'Usually takes' : 'Estimated';
  const seconds = estimateMs / 1000;
  if (seconds < 60) return `${prefix} less than a minute`;
  if (seconds < 90) return `${prefix} about a minute`;
  return `${prefix} about ${Math.floor(seconds / 60 + 0.5)} minutes`;
}

const DB_TIMESTAMP = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}(?:\.\d+)?)$/;

// A stored creation time as a date. The database writes "YYYY-MM-DD HH:MM:SS"
// in UTC, which a plain date parse would take as local time, so that form is
// read as UTC explicitly; anything else goes through the ordinary parse.
export function parseCreatedAt(text: string): Date | null {
  const db = DB_TIMESTAMP.exec(text.trim());
  const date = db ? new Date(`${db[1]}T${db[2]}Z`) : new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

export type TimeFormat = '24h' | '12h';

function parts(date: Date, format: TimeFormat, withTime: boolean) {
  const hour12 = format === '12h';
  const options: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', year: 'numeric' };
  if (withTime) Object.assign(options, { hour: '2-digit', minute: '2-digit', hour12 });
  const got: Record<string, string> = {};
  for (const p of new Intl.DateTimeFormat('en-US', options).formatToParts(date)) got[p.type] = p.value;
  return got;
}

// 24-hour form: day/month/year and HH:MM; 12-hour form: month/day/year and hh:MM AM/PM.
export function formatDate(text: string, format: TimeFormat, withTime = true): string {
  const date = parseCreatedAt(text);
  if (!date) return text;
  const p = parts(date, format, withTime);
  const day = format === '12h' ? `${p.month}/${p.day}/${p.year}` : `${p.day}/${p.month}/${p.year}`;
  if (!withTime) return day;
  const hour = format === '24h' && p.hour === '24' ? '00' : p.hour;
  return format === '12h' ? `${day}, ${hour}:${p.minute} ${p.dayPeriod.toUpperCase()}` : `${day}, ${hour}:${p.minute}`;
}

// What "Copy" puts on the clipboard: one "[m:ss] text" line per segment.
export function transcriptText(segments: readonly Pick<Segment, 'start_time_ms' | 'text'>[]): string {
  return segments.map((s) => `[${formatOffset(s.start_time_ms / 1000)}] ${s.text}`).join('\n');
}

// The segment being heard: the last one that starts at or before the position.
export function segmentAt(segments: readonly Pick<Segment, 'start_time_ms'>[], positionMs: number): number {
  let lo = 0;
  let hi = segments.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (segments[mid].start_time_ms <= positionMs) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}
