// The history's search, inside the page's search landmark: shown only when the host keeps
// a history. Results are newest first; each shows its time, who said it and its text with
// the matched parts marked, all set as text.
const when = new Intl.DateTimeFormat(undefined, {dateStyle: 'medium', timeStyle: 'short'});

function timeOf(ms) {
  const time = document.createElement('time');
  time.dateTime = new Date(ms).toISOString();
  time.textContent = when.format(ms);
  return time;
}

export class Search {
  constructor(connection) {
    this.connection = connection;
    this.section = document.getElementById('search');
    this.form = document.getElementById('search-form');
    this.field = document.getElementById('q');
    this.who = document.getElementById('q-name');
    this.note = document.getElementById('search-note');
    this.results = document.getElementById('results');
    this.more = document.getElementById('more-results');
    this.query = null;
    this.oldest = 0;
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.start();
    });
    this.field.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') this.clear();
    });
    this.more.addEventListener('click', () => this.ask(this.oldest));
  }

  enable(on) {
    this.section.hidden = !on;
    if (!on) this.clear();
  }

  clear() {
    this.query = null;
    this.results.replaceChildren();
    this.note.textContent = '';
    this.more.hidden = true;
  }

  start() {
    const text = this.field.value.trim();
    if (!text) return this.clear();
    this.query = {q: text};
    const who = this.who.value.trim();
    if (who) this.query.name = who;
    this.results.replaceChildren();
    this.ask(0);
  }

  ask(before) {
    if (!this.query) return;
    this.note.textContent = 'Searching\u2026';
    this.more.hidden = true;
    const query = Object.assign({}, this.query);
    if (before) query.before = before;
    this.connection.search(query);
  }

  found(message) {
    if (!this.query) return;
    if (message.error) {
      this.note.textContent = message.error;
      return;
    }
    for (const result of message.results) this.results.append(this.item(result));
    const count = this.results.children.length;
    this.note.textContent = count ? `${count} found` : 'Nothing found';
    if (message.results.length) this.oldest = message.results[message.results.length - 1].ev.seq;
    this.more.hidden = !message.more;
  }

  item(result) {
    const event = result.ev;
    const item = document.createElement('li');
    const who = document.createElement('span');
    who.className = 'who';
    who.textContent = event.name;
    const text = document.createElement('span');
    text.className = 'text';
    const line = event.text || '';
    let at = 0;
    const spans = (result.spans || []).slice().sort((a, b) => a[0] - b[0]);
    for (const [start, length] of spans) {
      if (start < at || start + length > line.length || length <= 0) continue;
      text.append(line.slice(at, start));
      const mark = document.createElement('mark');
      mark.textContent = line.slice(start, start + length);
      text.append(mark);
      at = start + length;
    }
    text.append(line.slice(at));
    item.append(timeOf(event.ms), who, ' ', text);
    return item;
  }
}
