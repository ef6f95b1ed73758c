// Text as the page handles it: the host's rules for names and lines (the host has the last
// word; the page checks first so that a person hears at once), a typed text cut into lines
// the room takes, and a line's text shown as text with its web addresses as links.

// The characters the room turns into spaces wherever text comes from outside: C0 but TAB,
// DEL, C1, the line and paragraph separators, the bidirectional controls and the
// invisible characters that make two texts look alike.
const HIDDEN = new RegExp(
    '[\\u0000-\\u0008\\u000A-\\u001F\\u007F-\\u009F\\u061C\\u200B\\u200E\\u200F\\u2028' +
        '\\u2029\\u202A-\\u202E\\u2060-\\u2064\\u2066-\\u206F\\uFEFF\\uFFF9-\\uFFFB]',
    'g');
// What no name may hold: those, TAB, and every other control or format character but the
// joiners (U+200C, U+200D), which scripts and emoji need.
const NOT_IN_NAME = /(?![\u200C\u200D])[\t\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;
const HIDDEN_ONE = new RegExp(HIDDEN.source);

export function codePoints(text) {
  let count = 0;
  for (const _ of text) count++;
  return count;
}

export function cleanLine(text) {
  return text.replace(HIDDEN, ' ');
}

// {name} as the room will list it, or {refusal}: a sentence for the person.
export function checkName(typed, most) {
  const composed = typed.normalize('NFC');
  if (NOT_IN_NAME.test(composed) || HIDDEN_ONE.test(composed)) {
    return {refusal: 'A name cannot hold control or invisible characters.'};
  }
  const name = composed.replace(/\s+/gu, ' ').trim();
  if (!name) return {refusal: 'Type a name.'};
  if (/[<>]/.test(name)) return {refusal: 'A name cannot hold < or >.'};
  if (codePoints(name) > most) return {refusal: `A name has at most ${most} characters.`};
  return {name};
}

function graphemes(text) {
  if (typeof Intl !== 'undefined' && Intl.Segmenter) {
    const segmenter = new Intl.Segmenter(undefined, {granularity: 'grapheme'});
    return Array.from(segmenter.segment(text), (part) => part.segment);
  }
  return Array.from(text);
}

// Cuts text into pieces of at most `most` code points, between graphemes, and before a
// space in a piece's last quarter when there is one, so that words stay whole; joined,
// the pieces are the text.
export function cut(text, most) {
  if (codePoints(text) <= most) return [text];
  const parts = graphemes(text);
  const pieces = [];
  let start = 0;
  while (start < parts.length) {
    let size = 0;
    let end = start;
    while (end < parts.length && size + codePoints(parts[end]) <= most) {
      size += codePoints(parts[end]);
      end++;
    }
    if (end === start) {
      // One grapheme longer than a piece: cut between its code points.
      const points = Array.from(parts[start]);
      for (let i = 0; i < points.length; i += most) pieces.push(points.slice(i, i + most).join(''));
      start++;
      continue;
    }
    if (end < parts.length) {
      let length = size;
      for (let i = end - 1; i > start && length >= (most * 3) / 4; i--) {
        if (/^\s$/u.test(parts[i])) {
          end = i;
          break;
        }
        length -= codePoints(parts[i]);
      }
    }
    pieces.push(parts.slice(start, end).join(''));
    start = end;
  }
  return pieces;
}

// What typing `typed` sends: each line of it (blank ones left out), "/me " making it an
// action, cut into lines of at most `most` code points.
export function linesOf(typed, most) {
  const lines = [];
  for (const raw of typed.split(/\r\n|\r|\n/)) {
    let text = cleanLine(raw);
    let act = false;
    const me = /^\/me\s+/.exec(text);
    if (me) {
      act = true;
      text = text.slice(me[0].length);
    }
    if (!text.trim()) continue;
    for (const piece of cut(text, most)) lines.push({text: piece, act});
  }
  return lines;
}

const ADDRESSES = /\bhttps?:\/\/[^\s<>"'`\u3000-\u303F\uFF01-\uFF0F]+/giu;

// An address as written in text, without the punctuation that ends the sentence around it
// and a closing bracket that it did not open.
function trimAddress(text) {
  let address = text.replace(/[.,;:!?'"]+$/u, '');
  for (const [open, close] of [['(', ')'], ['[', ']'], ['{', '}']]) {
    while (address.endsWith(close) &&
           address.split(close).length > address.split(open).length) {
      address = address.slice(0, -1).replace(/[.,;:!?'"]+$/u, '');
    }
  }
  return address;
}

// The text as nodes: text nodes, and a link for each http or https address in it. Nothing
// of the text is ever read as markup.
export function linked(text) {
  const fragment = document.createDocumentFragment();
  let at = 0;
  for (const match of text.matchAll(ADDRESSES)) {
    const address = trimAddress(match[0]);
    let href = null;
    try {
      const url = new URL(address);
      if (url.protocol === 'http:' || url.protocol === 'https:') href = url.href;
    } catch {
      href = null;
    }
    if (!href) continue;
    if (match.index > at) fragment.append(text.slice(at, match.index));
    const link = document.createElement('a');
    link.href = href;
    link.rel = 'noopener noreferrer';
    link.target = '_blank';
    link.textContent = address;
    fragment.append(link);
    at = match.index + address.length;
  }
  if (at < text.length) fragment.append(text.slice(at));
  return fragment;
}

// A fresh id for a line: 128 random bits (getRandomValues works on plain HTTP too).
export function lineId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
