// The page's connection to the room. It joins once and then stays in the room across drops:
// it notices a dead connection within seconds (the host sends a heartbeat every 2 s), tries
// again after a growing pause (at once when the browser comes back online or the page is
// shown again), and on its return asks for what it missed after the last event it showed,
// which the host sends exactly once and in order. Lines typed meanwhile wait here, each
// under an id of its own, and go out once the room is back; a line resent after an unclear
// drop is taken once, by its id.
//
// handlers: state(name), welcome(message, awaySince), refused(message), event(event),
// gap(message), live(message), older(message), found(message), settled(id, problem),
// tick(). States: idle, connecting, waiting, replaying, live, reconnecting, left.
import {lineId} from './lines.js';

const SILENT_MS = 6000;  // three heartbeats missed: the connection is dead
const OPEN_MS = 8000;  // a connection not open and answered by then is given up
const PAUSES_MS = [500, 1000, 2000, 4000, 8000, 15000];
const IN_FLIGHT = 8;  // lines sent and not yet seen back
const RECONNECTING = 4000;  // the close code that tells the host this is no departure

export class Connection {
  constructor(handlers) {
    this.on = handlers;
    this.socket = null;
    this.state = 'idle';
    this.token = null;
    this.run = null;
    this.last = null;  // the seq of the last event shown
    this.name = '';
    this.pass = '';
    this.wantIn = false;
    this.attempt = 0;
    this.offlineSince = null;
    this.retry = null;
    this.outbox = [];  // {id, text, act, sent}
    setInterval(() => this.watch(), 1000);
    window.addEventListener('online', () => this.retryNow());
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) this.retryNow();
    });
    window.addEventListener('pagehide', () => {
      if (this.wantIn) this.leave(true);
    });
    window.addEventListener('pageshow', (event) => {
      if (event.persisted && this.leftWithPage) this.join(this.name, this.pass);
    });
  }

  join(name, pass) {
    this.name = name;
    this.pass = pass;
    this.token = null;
    this.wantIn = true;
    this.leftWithPage = false;
    this.attempt = 0;
    this.setState('connecting');
    this.connect();
  }

  // The person leaves (a button, or the page going away): the host is told at once.
  leave(withPage = false) {
    this.wantIn = false;
    this.leftWithPage = withPage;
    clearTimeout(this.retry);
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onclose = socket.onmessage = socket.onopen = null;
      if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({t: 'leave'}));
      socket.close(1000, 'left');
    }
    this.token = null;
    if (!withPage) {
      this.last = null;
      this.run = null;
      this.outbox = [];
    }
    this.offlineSince = null;
    this.setState('left');
  }

  // Queues a line; returns its id.
  say(text, act) {
    const item = {id: lineId(), text, act, sent: false};
    this.outbox.push(item);
    this.flush();
    return item.id;
  }

  older(before) {
    this.send({t: 'older', before});
  }

  search(query) {
    this.send(Object.assign({t: 'search'}, query));
  }

  setState(state) {
    this.state = state;
    this.on.state(state);
  }

  send(message) {
    if (this.socket && this.socket.readyState === WebSocket.OPEN) {
      this.socket.send(JSON.stringify(message));
    }
  }

  connect() {
    this.abandon();
    clearTimeout(this.retry);
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    let socket;
    try {
      socket = new WebSocket(`${scheme}${location.host}/ws`);
    } catch {
      return this.lost();
    }
    this.socket = socket;
    this.opened = this.heard = Date.now();
    this.answered = false;
    socket.onopen = () => {
      this.heard = Date.now();
      this.send(this.token ? {t: 'resume', token: this.token, last: this.last ?? 0, run: this.run}
                           : this.joinMessage());
    };
    socket.onmessage = (message) => this.receive(message.data);
    socket.onclose = () => {
      if (socket === this.socket) this.lost();
    };
  }

  joinMessage() {
    const message = {t: 'join', name: this.name};
    if (this.pass) message.pass = this.pass;
    if (this.last !== null && this.run) Object.assign(message, {last: this.last, run: this.run});
    return message;
  }

  receive(data) {
    this.heard = Date.now();
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    switch (message.t) {
      case 'welcome':
        return this.welcome(message);
      case 'refused':
        this.answered = true;
        this.wantIn = false;
        this.abandon(1000);
        this.setState('idle');
        return this.on.refused(message);
      case 'wait':
        this.answered = true;
        return this.setState('waiting');
      case 'expired':
        // Away longer than the grace period (or the host started anew): in again.
        this.token = null;
        return this.send(this.joinMessage());
      case 'ev':
        if (this.last !== null && message.seq <= this.last) return;
        this.last = message.seq;
        this.on.event(message);
        if (message.id) this.settle(message.id);
        return;
      case 'gap':
        this.last = Math.max(this.last ?? 0, message.until - 1);
        return this.on.gap(message);
      case 'live':
        this.setState('live');
        this.on.live(message);
        return this.flush();
      case 'older':
        return this.on.older(message);
      case 'found':
        return this.on.found(message);
      case 'dup':
        return this.settle(message.id);
      case 'bad':
        return this.settle(message.id, message.text);
      default:
        return;  // a heartbeat
    }
  }

  welcome(message) {
    this.answered = true;
    this.token = message.token;
    this.run = message.run;
    this.name = message.name;
    this.attempt = 0;
    if (!message.replay) this.last = null;
    const away = this.offlineSince;
    this.offlineSince = null;
    for (const item of this.outbox) item.sent = false;
    this.setState('replaying');
    this.on.welcome(message, away);
  }

  settle(id, problem) {
    const at = this.outbox.findIndex((item) => item.id === id);
    if (at < 0) return;
    this.outbox.splice(at, 1);
    this.on.settled(id, problem);
    this.flush();
  }

  // Sends waiting lines in order, a few at a time, while the room is live.
  flush() {
    if (this.state !== 'live') return;
    let inFlight = this.outbox.filter((item) => item.sent).length;
    for (const item of this.outbox) {
      if (inFlight >= IN_FLIGHT) break;
      if (item.sent) continue;
      this.send({t: 'say', id: item.id, text: item.text, act: item.act});
      item.sent = true;
      inFlight++;
    }
  }

  // Drops the current socket without waiting for it; `code` tells the host why.
  abandon(code = RECONNECTING) {
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onclose = socket.onmessage = socket.onopen = null;
    try {
      socket.close(code, code === RECONNECTING ? 'reconnecting' : '');
    } catch {
      // closing a socket that never opened
    }
  }

  lost() {
    this.socket = null;
    if (!this.wantIn) return;
    for (const item of this.outbox) item.sent = false;
    if (this.run === null) {
      // Not in the room yet: the first attempts go on as the first.
      this.setState('connecting');
    } else {
      if (this.offlineSince === null) this.offlineSince = Date.now();
      this.setState('reconnecting');
    }
    const pause = PAUSES_MS[Math.min(this.attempt, PAUSES_MS.length - 1)];
    this.attempt++;
    clearTimeout(this.retry);
    this.retry = setTimeout(() => this.connect(), pause * (0.8 + 0.4 * Math.random()));
  }

  retryNow() {
    if (!this.wantIn || (this.state !== 'reconnecting' && this.state !== 'connecting')) return;
    if (this.socket && this.socket.readyState === WebSocket.OPEN) return;
    this.attempt = 0;
    this.connect();
  }

  // Once a second: a connection that does not open, is not answered, or goes silent is
  // given up for a new one.
  watch() {
    const socket = this.socket;
    const now = Date.now();
    if (socket) {
      const open = socket.readyState === WebSocket.OPEN;
      const inRoom = ['waiting', 'replaying', 'live'].includes(this.state);
      if ((!open || !this.answered) && now - this.opened > OPEN_MS) {
        this.abandon();
        this.lost();
      } else if (open && inRoom && now - this.heard > SILENT_MS) {
        this.abandon();
        this.lost();
      }
    }
    this.on.tick();
  }
}
