// The room's page: joining, the conversation, the people, the message field and the
// connection's state, put together. Everything a person or the room types is shown as
// text; nothing is ever read as markup.
import {Alerts} from './alerts.js';
import {Connection} from './connection.js';
import {Conversation} from './conversation.js';
import {checkName, linesOf} from './lines.js';
import {People} from './people.js';
import {Search} from './search.js';

const $ = (id) => document.getElementById(id);

let config = {passphrase: false, history: false, nameLength: 32, lineLength: 4000};
let peopleSeq = 0;
let ownName = '';
let backNote = null;
let replayed = 0;
let olderAsked = false;

const conversation = new Conversation($('log'), $('older'));
const people = new People($('people'), $('people-count'));
const alerts = new Alerts($('notify'), $('sound'), () => conversation.markUnread());
const clock = new Intl.DateTimeFormat(undefined, {hour: '2-digit', minute: '2-digit'});

function seconds(ms) {
  const total = Math.max(0, Math.round(ms / 1000));
  return total < 60 ? `${total} s` : `${Math.floor(total / 60)} min ${total % 60} s`;
}

const STATES = {
  idle: 'Not connected',
  connecting: 'Connecting\u2026',
  waiting: 'Waiting for your turn to come in\u2026',
  replaying: 'Catching up\u2026',
  live: 'In the room',
  reconnecting: 'Reconnecting',
  left: 'You left the room',
};

function showState(state) {
  $('status').dataset.state = state;
  let text = STATES[state] || state;
  if (state === 'reconnecting' && connection.offlineSince !== null) {
    text += `, offline since ${clock.format(connection.offlineSince)}`;
  }
  $('status-text').textContent = text;
  showOfflineTime();
  const inRoom = ['waiting', 'replaying', 'live', 'reconnecting'].includes(state);
  $('tools').hidden = !inRoom;
  $('join').disabled = state === 'connecting' || inRoom;
  if (state === 'left' || state === 'idle') {
    $('room-view').hidden = true;
    $('join-view').hidden = false;
  }
}

// How long the page has been offline, in a part of the status that screen readers skip
// (they hear the state and the time it began, not a count every second).
function showOfflineTime() {
  const offline = connection.state === 'reconnecting' && connection.offlineSince !== null;
  $('status-time').textContent =
      offline ? `(${seconds(Date.now() - connection.offlineSince)})` : '';
}

function showWelcome(message, awaySince) {
  ownName = message.name;
  conversation.ownName = ownName;
  people.reset(message.people, ownName);
  peopleSeq = message.peopleSeq;
  search.enable(message.history);
  replayed = 0;
  backNote = null;
  conversation.busy(true);
  if (!message.replay) {
    conversation.clear();
    olderAsked = false;
    if (awaySince !== null) conversation.note('The room started anew; earlier lines may be missing');
  } else if (awaySince !== null) {
    conversation.note(`Back after ${seconds(Date.now() - awaySince)} away`);
    backNote = $('log').lastElementChild;
  }
  const first = $('room-view').hidden;
  $('join-view').hidden = true;
  $('room-view').hidden = false;
  if (first) {
    $('message').focus();
    conversation.scrollToEnd();
  }
}

function showEvent(event) {
  const said = event.k === 'say' || event.k === 'act';
  const mine = event.src === 'web' && event.name === ownName;
  // Before it is shown, so that the first unread line is marked.
  if (said && !mine && connection.state === 'live') alerts.line(event);
  conversation.add(event);
  if (event.seq > peopleSeq) {
    if (event.k === 'in') people.arrive(event.name);
    if (event.k === 'out') people.depart(event.name);
  }
  if (said && connection.state === 'replaying') replayed++;
}

function showLive() {
  conversation.busy(false);
  if (backNote) {
    backNote.textContent += replayed === 1 ? ': 1 line meanwhile' : `: ${replayed} lines meanwhile`;
    backNote = null;
  }
  if (conversation.firstSeq !== null && conversation.firstSeq > 1) $('older').hidden = false;
}

function showSettled(id, problem) {
  const item = $('outbox').querySelector(`[data-id="${id}"]`);
  if (!item) return;
  if (!problem) return item.remove();
  item.classList.add('failed');
  item.querySelector('.state').textContent = `not sent: ${problem}`;
  setTimeout(() => item.remove(), 10000);
}

const connection = new Connection({
  state: showState,
  welcome: showWelcome,
  refused: (message) => {
    $('join-problem').textContent = message.text;
    $('join').disabled = false;
    if (message.why === 'passphrase') $('pass-field').hidden = false;
    (message.why === 'passphrase' ? $('pass') : $('name')).focus();
  },
  event: showEvent,
  gap: () => conversation.note('Some lines from while you were away could not be recovered'),
  live: showLive,
  older: (message) => {
    olderAsked = false;
    conversation.prepend(message.lines, message.more);
  },
  found: (message) => search.found(message),
  settled: showSettled,
  tick: showOfflineTime,
});
const search = new Search(connection);

function join(event) {
  event.preventDefault();
  const checked = checkName($('name').value, config.nameLength);
  const pass = $('pass').value;
  if (checked.refusal) {
    $('join-problem').textContent = checked.refusal;
    return $('name').focus();
  }
  if (config.passphrase && !pass) {
    $('join-problem').textContent = 'Type the passphrase.';
    return $('pass').focus();
  }
  $('join-problem').textContent = '';
  localStorage.setItem('kelvane.name', checked.name);
  connection.join(checked.name, pass);
}

function sendTyped() {
  const field = $('message');
  const lines = linesOf(field.value, config.lineLength);
  field.value = '';
  fitField();
  for (const line of lines) {
    const id = connection.say(line.text, line.act);
    const item = document.createElement('li');
    item.dataset.id = id;
    const text = document.createElement('span');
    text.textContent = line.act ? `* ${ownName} ${line.text}` : line.text;
    const state = document.createElement('span');
    state.className = 'state';
    state.textContent = 'waiting';
    item.append(text, ' ', state);
    $('outbox').append(item);
  }
}

function fitField() {
  const field = $('message');
  field.style.height = 'auto';
  field.style.height = `${Math.min(field.scrollHeight + 2, 128)}px`;
}

function askOlder() {
  if (olderAsked || conversation.firstSeq === null || $('older').hidden) return;
  olderAsked = true;
  connection.older(conversation.firstSeq);
}

$('join-form').addEventListener('submit', join);
$('say-form').addEventListener('submit', (event) => {
  event.preventDefault();
  sendTyped();
});
$('message').addEventListener('keydown', (event) => {
  // Enter sends; Shift+Enter starts a new line; Enter that ends an input method's
  // composition (Japanese, Chinese, ...) only ends it.
  if (event.key !== 'Enter' || event.shiftKey || event.isComposing || event.keyCode === 229) {
    return;
  }
  event.preventDefault();
  sendTyped();
});
$('message').addEventListener('input', fitField);
$('older').addEventListener('click', askOlder);
$('log').addEventListener('scroll', () => {
  if ($('log').scrollTop < 40) askOlder();
});
$('leave').addEventListener('click', () => {
  connection.leave();
  conversation.clear();
  $('outbox').replaceChildren();
  $('name').focus();
});

$('name').value = localStorage.getItem('kelvane.name') || '';
$('plain-note').hidden = window.isSecureContext;
fetch('config.json', {cache: 'no-store'})
    .then((response) => response.json())
    .then((settings) => {
      config = Object.assign(config, settings);
      $('pass-field').hidden = !config.passphrase;
    })
    .catch(() => {});
