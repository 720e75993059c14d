// The machine's processes by parent, read from /proc, for tests and benchmarks
// that look at the program's own process tree.
'use strict';
const fs = require('node:fs');

// Each process id's children, as /proc shows them now.
function childrenByParent() {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

// Every descendant of a process, itself first.
function processTree(root) {
  const children = childrenByParent();
  const out = [];
  const walk = (pid) => { out.push(pid); for (const c of children.get(pid) ?? []) walk(c); };
  walk(root);
  return out;
}

module.exports = { childrenByParent, processTree };
