// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { calendarDate, clockTime, dayGroupLabel, dayKey, relativePhrase, relativeTime } from './time';

// Local times, so that the cases hold in any time zone the tests run in.
const local = (month: number, day: number, hours = 0, minutes = 0, seconds = 0, year = 2025) =>
  new Date(year, month - 1, day, hours, minutes, seconds).getTime();

describe('relativeTime', () => {
  const now = local(3, 12, 15, 30); // Wednesday 12 March 2025, 15:30
  it.each<[string, number, string]>([
    ['the same moment', now, 'Just now'],
    ['59 s before', now - 59_000, 'Just now'],
    ['a little in the future', now + 5_000, 'Just now'],
    ['exactly a minute before', now - 60_000, '1 min ago'],
    ['59 min 59 s before', now - 3_599_000, '59 min ago'],
    ['an hour before', now - 3_600_000, '1 h ago'],
    ['23 h 59 min before', now - 86_340_000, '23 h ago'],
    ['a day before', now - 86_400_000, 'Yesterday'],
    ['47 h before', now - 47 * 3_600_000, 'Yesterday'],
    ['two days before', now - 2 * 86_400_000, '10 Mar'],
    ['last year', local(12, 31, 23, 0, 0, 2024), '31 Dec'],
  ])('%s', (_case, at, text) => {
    expect(relativeTime(at, now)).toBe(text);
  });
});

describe('relative times inside a sentence', () => {
  const now = local(3, 12, 15, 30);
  it.each<[number, string]>([
    [now - 10_000, 'just now'],
    [now - 5 * 60_000, '5 min ago'],
    [now - 30 * 3_600_000, 'yesterday'],
    [local(3, 1, 9), 'on 1 Mar'],
  ])('%#: %s', (at, text) => {
    expect(relativePhrase(at, now)).toBe(text);
  });

  it('names a calendar day with its year', () => {
    expect(calendarDate(local(4, 3, 23, 59, 0, 2026))).toBe('3 Apr 2026');
    expect(calendarDate(local(1, 1, 0, 0, 0, 2025))).toBe('1 Jan 2025');
  });
});

describe('day groups', () => {
  const now = local(3, 12, 0, 10); // ten past midnight on Wednesday 12 March 2025
  it.each<[string, number, string]>([
    ['earlier today', local(3, 12, 0, 0), 'Today'],
    ['just before midnight', local(3, 11, 23, 59, 59), 'Yesterday'],
    ['the start of yesterday', local(3, 11, 0, 0), 'Yesterday'],
    ['two days back', local(3, 10, 23, 0), 'Monday, 10 March'],
    ['across a month', local(2, 28, 12, 0), 'Friday, 28 February'],
    ['another year', local(12, 30, 9, 0, 0, 2024), 'Monday, 30 December 2024'],
  ])('%s', (_case, at, label) => {
    expect(dayGroupLabel(at, now)).toBe(label);
  });

  it('keys entries by local calendar day', () => {
    expect(dayKey(local(3, 11, 0, 0))).toBe(dayKey(local(3, 11, 23, 59)));
    expect(dayKey(local(3, 11, 23, 59))).not.toBe(dayKey(local(3, 12, 0, 0)));
    expect(dayKey(local(3, 11))).not.toBe(dayKey(local(3, 11, 0, 0, 0, 2024)));
  });

  it.each<[number, string]>([
    [local(3, 12, 9, 5), '09:05'],
    [local(3, 12, 0, 0), '00:00'],
    [local(3, 12, 23, 59, 59), '23:59'],
  ])('clock time %#', (at, text) => {
    expect(clockTime(at)).toBe(text);
  });
});
