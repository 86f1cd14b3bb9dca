// Pictures of the page for people to look at: the intro in the small first
// window, the update in progress and the ready launcher.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openLauncher, reachClientUpdate, screenshot, startEnvironment, waitUntil } from "../support/launcher.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.close();
});

// A transparent window without a compositor shows black behind the page.
async function blackWindowBackground(launcher) {
  const cdp = await launcher.context.newCDPSession(launcher.page);
  await cdp.send("Emulation.setDefaultBackgroundColorOverride", { color: { r: 0, g: 0, b: 0, a: 1 } });
}

const imagesLoaded = (page) =>
  waitUntil(page, () => [...document.images].every((img) => img.complete && img.naturalWidth > 0), null, "images");

test("intro video in the first 300 x 300 window", async () => {
  const launcher = await openLauncher(env, { intro: "real", viewport: { width: 300, height: 300 } });
  try {
    await blackWindowBackground(launcher);
    const { page } = launcher;
    await waitUntil(page, () => document.getElementById("intro-video").currentTime > 5.8, null, "the intro's title", 30000);
    await page.evaluate(() => document.getElementById("intro-video").pause());
    const file = await screenshot(page, "page-intro.png");
    assert.ok(file.endsWith("page-intro.png"));
  } finally {
    await launcher.close();
  }
});

test("update in progress and the ready launcher at 1440 x 900", async () => {
  const launcher = await openLauncher(env, { login: { status: 200, body: '{"playersonline":128}' } });
  try {
    const { page } = launcher;
    await reachClientUpdate(launcher);
    await launcher.emit({ phase: "downloading", percent: 42, message: "Baixando cliente... 42% (13.6 MB de 32.4 MB)" });
    await waitUntil(page, () => document.getElementById("players-online").textContent === "128 JOGADORES");
    await imagesLoaded(page);
    await page.waitForTimeout(400); // the bar's width transition
    await screenshot(page, "page-updating.png");

    await launcher.answer("update_client", {
      changed: true,
      clientVersion: "15.11",
      installDir: "/tmp/kelmora-client",
      message: "Cliente atualizado.",
    });
    await waitUntil(page, () => !document.getElementById("play-button").disabled);
    await page.waitForTimeout(400);
    await screenshot(page, "page-ready.png");
  } finally {
    await launcher.close();
  }
});
