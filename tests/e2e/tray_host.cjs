// An XEmbed tray host (stalonetray) on a test's own display, and the pointer
// and keys that work the program's tray icon and its menu there.
'use strict';
const { spawn } = require('node:child_process');
const { waitFor, xtool } = require('./harness.cjs');

// Starts the host on `display`. The host sits at the left edge, where no window
// of the app covers it and the menu opens to the lower right of the pointer,
// so a click's release never lands on an item. One host per display.
async function startTrayHost(display) {
  const proc = spawn('stalonetray', ['--geometry', '1x1+0+300', '--icon-size', '32', '--no-shrink'], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
  });
  const hostWindow = await waitFor(
    async () => (await xtool(display, 'xdotool', ['search', '--class', 'stalonetray'])).trim().split('\n')[0],
    { what: 'the tray host' },
  );
  return new TrayHost(display, proc, hostWindow);
}

class TrayHost {
  constructor(display, proc, hostWindow) {
    this.display = display;
    this.proc = proc;
    this.hostWindow = hostWindow;
    this.icon = null; // the icon's centre on the screen
    this.app = null;
    this.side = 1;
  }

  // Waits for `app`'s icon to be embedded; the pointer works on it from then on.
  // A restarted program embeds a new icon, so this is called again for it.
  async attach(app) {
    this.app = app;
    await waitFor(async () => {
      const tree = await xtool(this.display, 'xwininfo', ['-tree', '-id', this.hostWindow]);
      return /"Quorvane"/.test(tree);
    }, { what: 'the tray icon to be embedded', timeout: 60000 });
    const info = await xtool(this.display, 'xwininfo', ['-id', this.hostWindow]);
    const n = (re) => Number(info.match(re)[1]);
    this.icon = { x: n(/Absolute upper-left X:\s+(-?\d+)/) + n(/Width:\s+(\d+)/) / 2,
                  y: n(/Absolute upper-left Y:\s+(-?\d+)/) + n(/Height:\s+(\d+)/) / 2 };
  }

  // Successive clicks land a few pixels apart, so two quick ones are never
  // taken for a double click.
  click(button) {
    this.side = -this.side;
    return xtool(this.display, 'xdotool',
      ['mousemove', String(this.icon.x + 8 * this.side), String(this.icon.y), 'click', String(button)]);
  }

  keys(...k) {
    return xtool(this.display, 'xdotool', ['key', '--delay', '50', ...k]);
  }

  // Whether the tray menu (the app's popup-menu window) is on screen.
  async menuShown() {
    const ids = (await xtool(this.display, 'xdotool', ['search', '--onlyvisible', '--pid', String(this.app.proc.pid)])
      .catch(() => '')).trim().split('\n').filter(Boolean);
    for (const id of ids) {
      const type = await xtool(this.display, 'xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).catch(() => '');
      if (/_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(type)) return true;
    }
    return false;
  }

  // Opens the menu with a right click. Now and then a right click on a loaded
  // machine still brings no menu up (the press and its release handled
  // together no longer explain it: the menu opens on the release), so one more
  // click is allowed when none came; a menu that never opens still fails.
  async openMenu() {
    for (let attempt = 1; ; attempt++) {
      await this.click(3);
      try {
        return await waitFor(() => this.menuShown(), { what: 'the tray menu', timeout: 10000 });
      } catch (e) {
        if (attempt === 2) throw e;
      }
    }
  }

  // Opens the menu, then picks an item by keys.
  async pick(...k) {
    await this.openMenu();
    await this.keys(...k);
    await waitFor(async () => !(await this.menuShown()), { what: 'the tray menu to close' });
  }

  // Quit is the menu's last item; resolves with how the program exited.
  async quit() {
    await this.openMenu();
    await this.keys('Up', 'Return');
    return this.app.exited;
  }

  // SIGKILL: stalonetray's own SIGTERM handler can deadlock, and a host left
  // running keeps the test process from ever ending.
  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGKILL');
      await new Promise((r) => this.proc.once('exit', r));
    }
  }
}

module.exports = { startTrayHost };
