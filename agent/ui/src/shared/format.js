// Sizes, byte counts and times as the pages write them.

// Numbers with the digit grouping of the page's locale. A desktop started in the C locale gives
// the page the POSIX variant of US English, which groups no digits at all: its numbers are written
// as US English writes them.
const numbers = (() => {
  const { locale, numberingSystem } = new Intl.NumberFormat().resolvedOptions();
  return new Intl.NumberFormat(new Intl.Locale(locale).baseName, { numberingSystem });
})();
const grouped = (n) => numbers.format(n);

// UTF-8 length without building the bytes; a lone surrogate counts as the 3 bytes of U+FFFD.
export function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

export function byteCountText(n) {
  return grouped(n);
}

// "{n} bytes" below 1,024; then KB, MB, GB counted in steps of 1,024, one decimal below 10 and
// none from 10 up: 3.4 MB, 12 MB, 1.5 GB.
export function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${grouped(n)} bytes`;
  const units = ['KB', 'MB', 'GB'];
  let value = n / 1024;
  let unit = 0;
  // The unit and the decimal are chosen on the value as written: 1,048,575 bytes is "1.0 MB", not
  // "1024 KB", and 10,239 bytes is "10 KB", not "10.0 KB".
  while (unit < units.length - 1 && Math.round(value) >= 1024) {
    value /= 1024;
    unit += 1;
  }
  const tenths = Math.round(value * 10) / 10;
  return `${tenths < 10 ? tenths.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

// Minutes left, rounded up, at least one: "{m} min", "{h} h" or "{h} h {r} min".
export function sessionTimeText(secondsLeft) {
  const minutes = Math.max(1, Math.ceil((Number(secondsLeft) || 0) / 60));
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return `${minutes} min`;
  if (rest === 0) return `${hours} h`;
  return `${hours} h ${rest} min`;
}

export function localDate(unixSeconds) {
  return new Date(unixSeconds * 1000).toLocaleDateString();
}

// A time as the agent sends it (UNIX seconds or a date text) in local time; empty when absent,
// unchanged when it cannot be read.
export function localDateTime(value) {
  if (value === null || value === undefined || value === '') return '';
  const date = typeof value === 'number' ? new Date(value * 1000) : new Date(value);
  return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleString();
}
