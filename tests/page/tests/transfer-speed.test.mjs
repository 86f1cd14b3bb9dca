// The download-speed line: real figures from the progress events' byte
// fields, the placeholder never after them, 0 on a stall, nothing stale
// where no bytes move.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openLauncher, reachClientUpdate, screenshot, startEnvironment } from "../support/launcher.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.close();
});

const line = (launcher) =>
  launcher.page.evaluate(() => {
    const speed = document.getElementById("download-speed");
    const eta = document.getElementById("download-eta");
    const panel = document.querySelector(".play-panel").getBoundingClientRect();
    const box = speed.getBoundingClientRect();
    return {
      shown: !speed.hidden,
      rate: document.getElementById("download-rate").textContent,
      eta: eta.hidden ? null : eta.textContent,
      fits: speed.hidden || (box.left >= panel.left && box.right <= panel.right && speed.scrollWidth <= speed.clientWidth),
    };
  });

const downloading = (percent, figures = {}) => ({
  phase: "downloading",
  percent,
  message: `Baixando cliente... ${percent}% (1.0/2.0 MB)`,
  ...figures,
});

describe("download speed", () => {
  test("events with and without byte fields drive the line", async () => {
    const launcher = await openLauncher(env);
    try {
      await reachClientUpdate(launcher);
      // Before any byte: the document's line, as it always was.
      await launcher.emit({ phase: "downloading", percent: 0, message: "Baixando cliente (2.0 MB)..." });
      assert.deepEqual(await line(launcher), { shown: true, rate: "3.2 MB/s", eta: null, fits: true });

      const cases = [
        // The first seconds: a speed, no time left yet.
        [{ bytesDone: 100, bytesTotal: 2097152, bytesPerSecond: 870400 }, "850 KB/s", null],
        [{ bytesDone: 1048576, bytesTotal: 2097152, bytesPerSecond: 2516582, secondsLeft: 40 }, "2,4 MB/s", "~ 40 s"],
        [{ bytesDone: 1048576, bytesTotal: 2097152, bytesPerSecond: 512000, secondsLeft: 150 }, "500 KB/s", "~ 3 min"],
        // Unknown total: a speed only.
        [{ bytesDone: 1048576, bytesPerSecond: 1048576 }, "1,0 MB/s", null],
        [{ bytesDone: 1048576, bytesTotal: 1e12, bytesPerSecond: 104857600, secondsLeft: 9000 }, "100 MB/s", "~ 3 h"],
      ];
      for (const [figures, rate, eta] of cases) {
        await launcher.emit(downloading(50, figures));
        assert.deepEqual(await line(launcher), { shown: true, rate, eta, fits: true }, JSON.stringify(figures));
        assert.equal((await launcher.panel()).label, "BAIXANDO CLIENTE... 50% (1.0/2.0 MB)");
      }

      // A stall: the native side sends the figure falling, then 0.
      await launcher.emit(downloading(50, { bytesDone: 1048576, bytesTotal: 2097152, bytesPerSecond: 300000, secondsLeft: 4 }));
      await launcher.emit(downloading(50, { bytesDone: 1048576, bytesTotal: 2097152, bytesPerSecond: 0 }));
      assert.deepEqual(await line(launcher), { shown: true, rate: "0 KB/s", eta: null, fits: true });

      // No bytes move: no figure, and never the placeholder again.
      await launcher.emit({ phase: "installing", percent: 100, message: "Instalando cliente..." });
      let shown = await line(launcher);
      assert.deepEqual([shown.shown, shown.rate, shown.eta], [true, "", null]);
      await launcher.emit({ phase: "downloading", percent: 0, message: "Baixando cliente... 0%" });
      shown = await line(launcher);
      assert.notEqual(shown.rate, "3.2 MB/s");
      await launcher.emit({ phase: "checking", percent: 100, message: "Validando integridade..." });
      assert.equal((await line(launcher)).shown, false);
    } finally {
      await launcher.close();
    }
  });

  test("the widest figures fit the panel at the window's sizes", async () => {
    for (const viewport of [{ width: 1440, height: 900 }, { width: 1024, height: 640 }]) {
      const launcher = await openLauncher(env, { viewport });
      try {
        await reachClientUpdate(launcher);
        await launcher.emit(
          downloading(99, { bytesDone: 1, bytesTotal: 1e15, bytesPerSecond: 999 * 1024 * 1024, secondsLeft: 356000 }),
        );
        const shown = await line(launcher);
        assert.deepEqual(shown, { shown: true, rate: "999 MB/s", eta: "~ 99 h", fits: true }, JSON.stringify(viewport));
        await launcher.emit(downloading(42, { bytesDone: 1, bytesTotal: 2, bytesPerSecond: 2516582, secondsLeft: 150 }));
        if (viewport.width === 1440) await screenshot(launcher.page, "updating-with-speed.png");
      } finally {
        await launcher.close();
      }
    }
  });
});
