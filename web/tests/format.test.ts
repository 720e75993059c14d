import { describe, expect, test } from 'vitest';
import { estimateText, formatClock, formatDate, formatOffset, parseCreatedAt, segmentAt, transcriptText } from '../src/lib/format';

describe('estimate texts', () => {
  test.each([
    [59_999, false, 'Estimated less than a minute'],
    [0, true, 'Usually takes less than a minute'],
    [60_000, false, 'Estimated about a minute'],
    [89_999, true, 'Usually takes about a minute'],
    [90_000, true, 'Usually takes about 2 minutes'],
    [149_999, false, 'Estimated about 2 minutes'],
    [150_000, false, 'Estimated about 3 minutes'],
    [3_600_000, true, 'Usually takes about 60 minutes'],
  ])('%i ms, history %s', (ms, history, want) => {
    expect(estimateText(ms, history)).toBe(want);
  });
});

describe('durations and elapsed times', () => {
  test.each([
    [0, '00:00', '0:00'],
    [59.9, '00:59', '0:59'],
    [61, '01:01', '1:01'],
    [3599, '59:59', '59:59'],
    [3600, '01:00:00', '60:00'],
    [3661.5, '01:01:01', '61:01'],
    [-3, '00:00', '0:00'],
    [Number.NaN, '00:00', '0:00'],
    [Number.POSITIVE_INFINITY, '00:00', '0:00'],
  ])('%s s', (seconds, clock, offset) => {
    expect(formatClock(seconds)).toBe(clock);
    expect(formatOffset(seconds)).toBe(offset);
  });
});

describe('dates', () => {
  // The test run's time zone is UTC (vite.config.ts).
  test.each([
    ['2026-12-17 20:05:33', '24h', '17/12/2026, 20:05', '17/12/2026'],
    ['2026-12-17 20:05:33', '12h', '12/17/2026, 08:05 PM', '12/17/2026'],
    ['2026-01-02 00:07:00', '24h', '02/01/2026, 00:07', '02/01/2026'],
    ['2026-01-02 00:07:00', '12h', '01/02/2026, 12:07 AM', '01/02/2026'],
    ['2026-07-04T12:30:00Z', '12h', '07/04/2026, 12:30 PM', '07/04/2026'],
    ['2026-07-04T09:30:00+02:00', '24h', '04/07/2026, 07:30', '04/07/2026'],
  ] as const)('%s in %s', (text, format, full, day) => {
    expect(formatDate(text, format)).toBe(full);
    expect(formatDate(text, format, false)).toBe(day);
  });

  test('the database timestamp form is UTC, not local time', () => {
    expect(parseCreatedAt('2026-12-17 20:05:33')?.toISOString()).toBe('2026-12-17T20:05:33.000Z');
    expect(parseCreatedAt('2026-12-17 20:05:33.250')?.toISOString()).toBe('2026-12-17T20:05:33.250Z');
  });

  test('text that is no date is shown as it stands', () => {
    expect(parseCreatedAt('yesterday')).toBeNull();
    expect(formatDate('yesterday', '24h')).toBe('yesterday');
  });
});

test('the clipboard text of a transcript', () => {
  const segments = [
    { start_time_ms: 0, text: 'Hello there.' },
    { start_time_ms: 65_400, text: 'Second line' },
    { start_time_ms: 3_725_000, text: 'Past the hour' },
  ];
  expect(transcriptText(segments)).toBe('[0:00] Hello there.\n[1:05] Second line\n[62:05] Past the hour');
  expect(transcriptText([])).toBe('');
});

test('the segment being heard is the last one started at or before the position', () => {
  const segments = [0, 1000, 2500, 2500, 4000].map((start_time_ms) => ({ start_time_ms }));
  expect([-1, 0, 999, 1000, 2499, 2500, 3999, 99_999].map((ms) => segmentAt(segments, ms)))
    .toEqual([-1, 0, 0, 1, 1, 3, 3, 4]);
  expect(segmentAt([], 10)).toBe(-1);
});
