// SPDX-License-Identifier: GPL-3.0-or-later
// Times as the screens show them. Everything takes the current time as an argument so that a
// screen can pass one clock reading to a whole list and tests can pin it.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const MONTHS_SHORT = [
  'Jan',
  'Feb',
  'Mar',
  'Apr',
  'May',
  'Jun',
  'Jul',
  'Aug',
  'Sep',
  'Oct',
  'Nov',
  'Dec',
];
const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];
const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

// How long ago `at` was. The steps go by elapsed time, not by calendar day: something from
// 30 hours ago is "Yesterday" even when that was two calendar days back. A time slightly in the
// future (another machine's clock) reads as "Just now".
export function relativeTime(at: number, now: number): string {
  const elapsed = Math.max(0, now - at);
  if (elapsed < MINUTE) return 'Just now';
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)} min ago`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)} h ago`;
  if (elapsed < 2 * DAY) return 'Yesterday';
  const date = new Date(at);
  return `${date.getDate()} ${MONTHS_SHORT[date.getMonth()]}`;
}

// `relativeTime` as it reads inside a sentence ("Checked 5 min ago", "Used yesterday",
// "Used on 10 Mar").
export function relativePhrase(at: number, now: number): string {
  const relative = relativeTime(at, now);
  if (relative === 'Just now' || relative === 'Yesterday') return relative.toLowerCase();
  return relative.endsWith(' ago') ? relative : `on ${relative}`;
}

// A calendar day with its year, for dates that may lie months away ("3 Apr 2026").
export function calendarDate(at: number): string {
  const date = new Date(at);
  return `${date.getDate()} ${MONTHS_SHORT[date.getMonth()]} ${date.getFullYear()}`;
}

// The local calendar day of a time, as a key that groups entries of the same day.
export function dayKey(at: number): string {
  const date = new Date(at);
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;
}

function startOfDay(at: number): Date {
  const date = new Date(at);
  date.setHours(0, 0, 0, 0);
  return date;
}

// The heading of a day's group: by local calendar day, so it changes at midnight. Days of an
// earlier year carry the year, or two groups a year apart would read the same.
export function dayGroupLabel(at: number, now: number): string {
  const day = startOfDay(at);
  const today = startOfDay(now);
  if (day.getTime() === today.getTime()) return 'Today';
  const yesterday = new Date(today);
  yesterday.setDate(today.getDate() - 1);
  if (day.getTime() === yesterday.getTime()) return 'Yesterday';
  const label = `${WEEKDAYS[day.getDay()]}, ${day.getDate()} ${MONTHS[day.getMonth()]}`;
  return day.getFullYear() === today.getFullYear() ? label : `${label} ${day.getFullYear()}`;
}

// Local time of day as two-digit hour and minute ("09:05").
export function clockTime(at: number): string {
  const date = new Date(at);
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}
