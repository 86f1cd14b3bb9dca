// The play action, the Enter key, closing, the site links and the window buttons.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openLauncher, reachReady, startEnvironment, waitForInvoke, waitUntil } from "../support/launcher.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.close();
});

const count = (list, name) => list.filter((n) => n === name).length;

describe("play", () => {
  test("two quick Enter presses start the client once, then the launcher closes", async () => {
    const launcher = await openLauncher(env);
    try {
      await reachReady(launcher);
      await launcher.page.keyboard.press("Enter");
      await launcher.page.keyboard.press("NumpadEnter");
      await launcher.waitForPending("launch_client");
      let panel = await launcher.panel();
      assert.deepEqual([panel.overlayShown, panel.playDisabled], [true, true]);
      await launcher.page.waitForTimeout(200);
      assert.equal(count(await launcher.invoked(), "launch_client"), 1);

      await launcher.answer("launch_client", null);
      await waitForInvoke(launcher.page, "close_launcher");
      await launcher.page.waitForTimeout(1300);
      panel = await launcher.panel();
      assert.deepEqual([panel.overlayShown, panel.playDisabled], [true, true], "the overlay stays while closing");
      assert.deepEqual(await launcher.windowOps(), ["setSize", "center"]);
    } finally {
      await launcher.close();
    }
  });

  test("a refused start shows why and returns to the ready display after 1,100 ms", async () => {
    const launcher = await openLauncher(env, { clock: true });
    try {
      await launcher.page.clock.runFor(600); // the intro's fade
      await reachReady(launcher);
      await launcher.page.clock.runFor(1);
      await launcher.page.click("#play-button");
      await launcher.waitForPending("launch_client");
      await launcher.fail("launch_client", "Atualizacao do cliente em andamento; aguarde o fim para jogar");
      await waitUntil(launcher.page, () => window.__fakeShell.invoked().length > 0 && !document.getElementById("boot-overlay").hidden);
      let panel = await launcher.panel();
      assert.equal(panel.label, "ERRO: ATUALIZACAO DO CLIENTE EM ANDAMENTO; AGUARDE O FIM PARA JOGAR");
      assert.equal(panel.percent, "100%");
      assert.deepEqual([panel.overlayShown, panel.playDisabled], [true, true]);

      await launcher.page.clock.runFor(1099);
      panel = await launcher.panel();
      assert.deepEqual([panel.overlayShown, panel.playDisabled], [true, true], "still waiting at 1,099 ms");
      await launcher.page.clock.runFor(1);
      await launcher.page.clock.runFor(1); // focus comes on the next turn
      panel = await launcher.panel();
      assert.deepEqual([panel.overlayShown, panel.playDisabled, panel.playFocused], [false, false, true]);
      assert.ok(!(await launcher.invoked()).includes("close_launcher"));

      // The player may try again.
      await launcher.page.keyboard.press("Enter");
      await waitUntil(launcher.page, () => window.__fakeShell.invoked().filter((n) => n === "launch_client").length === 2);
    } finally {
      await launcher.close();
    }
  });

  test("when close_launcher fails the window is closed through the shell; if that fails too the overlay stays", async () => {
    const launcher = await openLauncher(env, {
      autoAnswers: { close_launcher: { error: "Failed to close window" } },
      windowFailures: { close: "window is gone" },
    });
    try {
      await reachReady(launcher);
      await launcher.page.click("#play-button");
      await launcher.waitForPending("launch_client");
      await launcher.answer("launch_client", null);
      await waitUntil(launcher.page, () => window.__fakeShell.windowOps().includes("close"));
      await launcher.page.waitForTimeout(1300);
      const panel = await launcher.panel();
      assert.deepEqual([panel.overlayShown, panel.playDisabled], [true, true]);
      assert.ok(launcher.consoleLines.some((line) => line.includes("Failed to close window")));
      assert.ok(launcher.consoleLines.some((line) => line.includes("window is gone")));
    } finally {
      await launcher.close();
    }
  });
});

describe("controls", () => {
  test("window buttons, site links and news links reach the shell; other links do nothing", async () => {
    const launcher = await openLauncher(env, {
      autoAnswers: { open_site: { ok: null }, close_launcher: { ok: null } },
    });
    try {
      await waitForInvoke(launcher.page, "update_launcher");
      const { page } = launcher;
      // Anything that reaches the document could start a window move.
      await page.evaluate(() => {
        window.__pressesSeen = [];
        for (const type of ["pointerdown", "mousedown", "click", "dblclick"]) {
          document.addEventListener(type, (event) => window.__pressesSeen.push(`${type}:${event.target.id || event.target.className}`));
        }
      });
      await page.click("#window-minimize");
      await page.dblclick("#window-maximize");
      await page.click("#site-button");
      await page.click('[data-footer-link="site"]');
      await page.click('[data-footer-link="discord"]');
      await page.click('[data-footer-link="support"]');
      await page.click("#window-close");
      await waitForInvoke(page, "close_launcher");

      assert.deepEqual(await launcher.windowOps(), ["setSize", "center", "minimize", "toggleMaximize", "toggleMaximize"]);
      const invoked = await launcher.invoked();
      assert.equal(count(invoked, "open_site"), 2);
      const seen = await page.evaluate(() => window.__pressesSeen);
      assert.ok(!seen.some((entry) => entry.includes("window-")), `window button presses escaped: ${seen}`);
      assert.ok(seen.some((entry) => entry.startsWith("mousedown:site-button")), "other presses still bubble");
    } finally {
      await launcher.close();
    }
  });

  test("only the drag strip, the brand and its text are drag regions", async () => {
    const launcher = await openLauncher(env);
    try {
      const regions = await launcher.page.evaluate(() =>
        [...document.querySelectorAll("[data-kelmora-drag-region]")].map((e) => [e.className, e.getAttribute("data-kelmora-drag-region")]),
      );
      assert.deepEqual(regions, [
        ["launcher-titlebar__drag", ""],
        ["launcher-titlebar__brand", ""],
        ["launcher-titlebar__name", ""],
      ]);
      // The drag strip leaves the rightmost 98 px free and lies below the window buttons.
      await waitUntil(launcher.page, () => !document.documentElement.classList.contains("is-intro-active"));
      const hit = await launcher.page.evaluate(() => {
        const box = document.getElementById("window-minimize").getBoundingClientRect();
        const strip = document.querySelector(".launcher-titlebar__drag").getBoundingClientRect();
        return {
          atButtonEdge: document.elementFromPoint(box.x + 1, box.y + box.height / 2).id,
          stripRight: Math.round(window.innerWidth - strip.right),
          atBrandGem: document.elementFromPoint(...centre(document.querySelector(".hex-gem"))).className,
          atBrandText: document.elementFromPoint(...centre(document.querySelector(".launcher-titlebar__name"))).className,
        };
        function centre(element) {
          const r = element.getBoundingClientRect();
          return [r.x + r.width / 2, r.y + r.height / 2];
        }
      });
      assert.equal(hit.atButtonEdge, "window-minimize");
      assert.equal(hit.stripRight, 98);
      assert.equal(hit.atBrandGem, "hex-gem", "the hexagon itself takes the press (and is no drag region)");
      assert.equal(hit.atBrandText, "launcher-titlebar__name");
    } finally {
      await launcher.close();
    }
  });
});
