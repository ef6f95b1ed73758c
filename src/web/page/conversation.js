// The conversation as the page shows it: one element per event, each text set as text,
// local times, a separator where the day changes, marks for a gap and for the first unread
// line. At most MOST_LINES lines stay in the page; older ones are read again on scrolling
// up.
import {linked} from './lines.js';

const MOST_LINES = 1500;
const KEEP_LINES = 1200;

const timeFormat = new Intl.DateTimeFormat(undefined, {hour: '2-digit', minute: '2-digit'});
const fullFormat = new Intl.DateTimeFormat(undefined, {dateStyle: 'full', timeStyle: 'medium'});
const dayFormat = new Intl.DateTimeFormat(
    undefined, {weekday: 'long', year: 'numeric', month: 'long', day: 'numeric'});

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function dayOf(ms) {
  const date = new Date(ms);
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;
}

function daySeparator(ms) {
  const separator = element('div', 'day', dayFormat.format(ms));
  separator.dataset.day = dayOf(ms);
  return separator;
}

export function timeOf(ms) {
  const time = element('time', null, timeFormat.format(ms));
  time.dateTime = new Date(ms).toISOString();
  time.title = fullFormat.format(ms);
  return time;
}

// One event: its time, the participant's name and the text (or what happened).
function entry(event, ownName) {
  const row = element('div', `line ${event.k}`);
  if (event.src === 'web' && event.name === ownName) row.classList.add('mine');
  row.dataset.seq = String(event.seq);
  const who = element('span', 'who', event.name);
  if (event.src === 'irc') who.title = 'on IRC';
  row.append(timeOf(event.ms), ' ');
  switch (event.k) {
    case 'say':
      row.append(who, ' ', element('span', 'text'));
      break;
    case 'act':
      row.append(element('span', 'mark', '*'), ' ', who, ' ', element('span', 'text'));
      break;
    case 'in':
      row.append(who, ' ', element('span', 'event', 'joined the room'));
      break;
    default:
      row.append(who, ' ', element('span', 'event', 'left the room'));
      break;
  }
  const text = row.querySelector('.text');
  if (text) text.append(linked(event.text || ''));
  return row;
}

export class Conversation {
  constructor(log, olderButton) {
    this.log = log;
    this.olderButton = olderButton;
    this.ownName = '';
    this.clear();
  }

  clear() {
    this.log.replaceChildren();
    this.lastDay = null;
    this.firstSeq = null;
    this.lines = 0;
    this.unreadNext = false;
  }

  atBottom() {
    return this.log.scrollHeight - this.log.scrollTop - this.log.clientHeight < 48;
  }

  scrollToEnd() {
    this.log.scrollTop = this.log.scrollHeight;
  }

  // While many events come at once (joining, a replay), screen readers wait for the end.
  busy(on) {
    this.log.setAttribute('aria-busy', on ? 'true' : 'false');
  }

  add(event) {
    const stick = this.atBottom();
    const fragment = document.createDocumentFragment();
    if (this.unreadNext) {
      this.log.querySelector('.unread')?.remove();
      fragment.append(element('div', 'unread', 'New'));
      this.unreadNext = false;
    }
    const day = dayOf(event.ms);
    if (day !== this.lastDay) {
      fragment.append(daySeparator(event.ms));
      this.lastDay = day;
    }
    fragment.append(entry(event, this.ownName));
    this.log.append(fragment);
    this.lines++;
    if (this.firstSeq === null) this.firstSeq = event.seq;
    if (stick) {
      this.trim();
      this.scrollToEnd();
    }
  }

  // A note in the conversation's flow: a gap, a return after a drop.
  note(text) {
    const stick = this.atBottom();
    this.log.append(element('div', 'gap', text));
    if (stick) this.scrollToEnd();
  }

  // The next line is the first one the person has not seen.
  markUnread() {
    this.unreadNext = true;
  }

  // Older events (oldest first) before everything shown; `more` when there are still older.
  prepend(events, more) {
    this.olderButton.hidden = !more;
    if (!events.length) return;
    const height = this.log.scrollHeight;
    const top = this.log.scrollTop;
    const fragment = document.createDocumentFragment();
    let day = null;
    for (const event of events) {
      if (dayOf(event.ms) !== day) {
        day = dayOf(event.ms);
        fragment.append(daySeparator(event.ms));
      }
      fragment.append(entry(event, this.ownName));
    }
    const first = this.log.firstElementChild;
    if (first && first.classList.contains('day') && first.dataset.day === day) first.remove();
    this.log.prepend(fragment);
    if (this.lastDay === null) this.lastDay = day;
    this.lines += events.length;
    this.firstSeq = events[0].seq;
    this.log.scrollTop = top + (this.log.scrollHeight - height);
  }

  // Keeps the page small: the oldest lines go (they can be read again).
  trim() {
    if (this.lines <= MOST_LINES) return;
    while (this.lines > KEEP_LINES && this.log.firstElementChild) {
      const first = this.log.firstElementChild;
      if (first.classList.contains('line')) this.lines--;
      first.remove();
    }
    while (this.log.firstElementChild && !this.log.firstElementChild.classList.contains('line')) {
      this.log.firstElementChild.remove();
    }
    const first = this.log.firstElementChild;
    if (first) {
      this.firstSeq = Number(first.dataset.seq);
      const time = first.querySelector('time');
      first.before(daySeparator(Date.parse(time.dateTime)));
    }
    this.olderButton.hidden = false;
  }
}
