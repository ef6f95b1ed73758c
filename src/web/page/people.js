// The people in the room, in the order the members' lists show them: the welcome's list,
// then one more per arrival, and the first entry of the name (letter case ignored) gone per
// departure, as a member's list does.
function same(a, b) {
  return a.toLowerCase() === b.toLowerCase();
}

export class People {
  constructor(list, count) {
    this.list = list;
    this.count = count;
    this.names = [];
    this.own = '';
  }

  reset(names, own) {
    this.names = names.slice();
    this.own = own;
    this.render();
  }

  arrive(name) {
    this.names.push(name);
    this.render();
  }

  depart(name) {
    const at = this.names.findIndex((listed) => same(listed, name));
    if (at >= 0) this.names.splice(at, 1);
    this.render();
  }

  render() {
    const items = [];
    let ownMarked = false;
    for (const name of this.names) {
      const item = document.createElement('li');
      const who = document.createElement('span');
      who.textContent = name;
      item.append(who);
      if (!ownMarked && name === this.own) {
        ownMarked = true;
        const you = document.createElement('span');
        you.className = 'you';
        you.textContent = ' (you)';
        item.append(you);
      }
      items.push(item);
    }
    this.list.replaceChildren(...items);
    this.count.textContent = `(${this.names.length})`;
  }
}
