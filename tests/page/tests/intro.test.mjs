// The intro: its end conditions, its timers, the window fit and what the player
// can reach while it plays. The page's clock is paused and moved by the tests.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openLauncher, startEnvironment, waitForInvoke, waitUntil } from "../support/launcher.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.close();
});

const introState = (page) =>
  page.evaluate(() => ({
    exiting: document.getElementById("intro-screen").classList.contains("is-exiting"),
    hidden: document.getElementById("intro-screen").hidden,
    active: document.documentElement.classList.contains("is-intro-active") && document.body.classList.contains("is-intro-active"),
  }));

async function openIntro(options = {}) {
  const launcher = await openLauncher(env, { intro: "fake", clock: true, ...options });
  // The module has run once get_launcher_config was called.
  await waitForInvoke(launcher.page, "get_launcher_config");
  return launcher;
}

function sendMetadata(page, seconds) {
  return page.evaluate((d) => {
    window.__introDuration = d;
    document.getElementById("intro-video").dispatchEvent(new Event("loadedmetadata"));
  }, seconds);
}

// Moves the clock to just before `ms` and checks the intro still plays, then
// one millisecond further and checks the fade has begun.
async function expectEndAt(page, ms) {
  await page.clock.runFor(ms - 1);
  assert.equal((await introState(page)).exiting, false, `still playing at ${ms - 1} ms`);
  await page.clock.runFor(1);
  assert.equal((await introState(page)).exiting, true, `fading at ${ms} ms`);
}

describe("intro timers", () => {
  const cases = [
    { name: "10.042 s of video arms 10,792 ms", seconds: 10.042, ms: 10792 },
    { name: "1 s arms the 3,000 ms minimum", seconds: 1, ms: 3000 },
    { name: "60 s arms the 20,000 ms maximum", seconds: 60, ms: 20000 },
    { name: "no finite duration keeps the 12,000 ms fallback", seconds: Infinity, ms: 12000 },
    { name: "no metadata at all keeps the 12,000 ms fallback", seconds: null, ms: 12000 },
  ];
  for (const { name, seconds, ms } of cases) {
    test(name, async () => {
      const launcher = await openIntro();
      try {
        if (seconds !== null) await sendMetadata(launcher.page, seconds);
        await expectEndAt(launcher.page, ms);
      } finally {
        await launcher.close();
      }
    });
  }

  test("the duration timer counts from the metadata, and a second metadata event is ignored", async () => {
    const launcher = await openIntro();
    try {
      const { page } = launcher;
      await page.clock.runFor(2000);
      await sendMetadata(page, 4); // 4,750 ms from now
      await page.clock.runFor(1000);
      await sendMetadata(page, 1); // would end it 3,000 ms from now if taken
      await expectEndAt(page, 3750);
    } finally {
      await launcher.close();
    }
  });

  test("a refused play ends the intro after 900 ms", async () => {
    const launcher = await openIntro({ refusePlay: true });
    try {
      await expectEndAt(launcher.page, 900);
    } finally {
      await launcher.close();
    }
  });
});

describe("intro end", () => {
  for (const event of ["ended", "error"]) {
    test(`the video's ${event} event ends the intro`, async () => {
      const launcher = await openIntro();
      try {
        await launcher.page.clock.runFor(1500);
        await launcher.page.evaluate((e) => document.getElementById("intro-video").dispatchEvent(new Event(e)), event);
        assert.equal((await introState(launcher.page)).exiting, true);
      } finally {
        await launcher.close();
      }
    });
  }

  test("a press ends it at once; the window fit follows 580 ms later, then the stage and the update flow", async () => {
    const launcher = await openIntro();
    try {
      const { page } = launcher;
      await page.clock.runFor(2000);
      // While the intro plays, the stage's controls cannot be reached.
      const blocked = await page.evaluate(() => {
        const stage = getComputedStyle(document.getElementById("figma-stage"));
        const at = (id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        };
        return {
          visibility: stage.visibility,
          opacity: stage.opacity,
          pointerEvents: stage.pointerEvents,
          atClose: at("window-close")?.closest("#intro-screen") !== null,
          atSite: at("site-button")?.closest("#intro-screen") !== null,
        };
      });
      assert.deepEqual(blocked, { visibility: "hidden", opacity: "0", pointerEvents: "none", atClose: true, atSite: true });

      await page.mouse.click(200, 150);
      assert.deepEqual(await introState(page), { exiting: true, hidden: false, active: true });
      await page.clock.runFor(579);
      assert.deepEqual(await launcher.windowOps(), []);
      assert.ok(!(await launcher.invoked()).includes("update_launcher"));

      await page.clock.runFor(1);
      await waitUntil(page, () => document.getElementById("intro-screen").hidden, null, "intro hidden");
      assert.deepEqual(await introState(page), { exiting: true, hidden: true, active: false });
      const fit = (await launcher.calls()).filter((c) => c.kind === "window");
      assert.deepEqual(fit.map((c) => [c.name, c.args]), [["setSize", [1440, 900]], ["center", []]]);
      await waitForInvoke(page, "update_launcher");
      const stage = await page.evaluate(() => getComputedStyle(document.getElementById("figma-stage")).visibility);
      assert.equal(stage, "visible");

      // Later end conditions do nothing.
      await page.evaluate(() => document.getElementById("intro-video").dispatchEvent(new Event("ended")));
      await page.clock.runFor(20000);
      assert.equal((await launcher.windowOps()).length, 2);
    } finally {
      await launcher.close();
    }
  });

  test("a failed window fit is logged, skips the rest, and the stage still shows", async () => {
    const launcher = await openIntro({ windowFailures: { setSize: "Failed to resize window" } });
    try {
      const { page } = launcher;
      await page.evaluate(() => document.getElementById("intro-video").dispatchEvent(new Event("ended")));
      await page.clock.runFor(580);
      await waitUntil(page, () => document.getElementById("intro-screen").hidden, null, "intro hidden");
      assert.deepEqual(await launcher.windowOps(), ["setSize"]);
      assert.ok(launcher.consoleLines.some((line) => line.includes("Failed to resize window")));
      await waitForInvoke(page, "update_launcher");
    } finally {
      await launcher.close();
    }
  });

  test("a video that failed before the script ran ends the intro at once", async () => {
    const launcher = await openLauncher(env, { intro: "skip", clock: true });
    try {
      await waitForInvoke(launcher.page, "get_launcher_config");
      await waitUntil(launcher.page, () => document.getElementById("intro-screen").classList.contains("is-exiting"));
    } finally {
      await launcher.close();
    }
  });
});
