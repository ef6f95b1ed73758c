// What tells a person of new lines while the page is hidden: a count in the title, always;
// a notification where the page is secure (https, or this machine) and the person allowed
// it; a short sound when they asked for one.
export class Alerts {
  constructor(notifyButton, soundBox, onHiddenLine) {
    this.baseTitle = document.title;
    this.unread = 0;
    this.notifyButton = notifyButton;
    this.soundBox = soundBox;
    this.onHiddenLine = onHiddenLine;
    this.audio = null;
    this.canNotify = window.isSecureContext && 'Notification' in window;
    this.notifyButton.hidden = !this.canNotify || Notification.permission !== 'default';
    this.notifyButton.addEventListener('click', async () => {
      await Notification.requestPermission();
      this.notifyButton.hidden = Notification.permission !== 'default';
    });
    this.soundBox.checked = localStorage.getItem('kelvane.sound') === 'on';
    this.soundBox.addEventListener('change', () => {
      localStorage.setItem('kelvane.sound', this.soundBox.checked ? 'on' : 'off');
      if (this.soundBox.checked) this.wakeAudio();
    });
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) this.seen();
    });
  }

  // A line said by somebody else has been shown.
  line(event) {
    if (!document.hidden) return;
    if (this.unread === 0) this.onHiddenLine();
    this.unread++;
    document.title = `(${this.unread}) ${this.baseTitle}`;
    if (this.canNotify && Notification.permission === 'granted') {
      const body = event.k === 'act' ? `* ${event.name} ${event.text}` : event.text;
      new Notification(event.name, {body: body.slice(0, 300), tag: 'kelvane', lang: ''});
    }
    if (this.soundBox.checked) this.beep();
  }

  seen() {
    this.unread = 0;
    document.title = this.baseTitle;
  }

  wakeAudio() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    this.audio = this.audio || new Context();
    this.audio.resume();
  }

  beep() {
    if (!this.audio) return;
    const tone = this.audio.createOscillator();
    const volume = this.audio.createGain();
    tone.frequency.value = 880;
    volume.gain.setValueAtTime(0.08, this.audio.currentTime);
    volume.gain.exponentialRampToValueAtTime(0.0001, this.audio.currentTime + 0.25);
    tone.connect(volume).connect(this.audio.destination);
    tone.start();
    tone.stop(this.audio.currentTime + 0.25);
  }
}
