// The page brings its own fonts: it asks nothing of any host but its own and
// the game server's, and its texts are drawn in VT323 and Cinzel even offline
// (the browser resolves no name but 127.0.0.1).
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

// The fonts the text of `selector` is actually drawn with, as the renderer reports them.
async function drawnFonts(cdp, selector) {
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
  assert.ok(nodeId, selector);
  const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
  return fonts.map((f) => [f.familyName, f.isCustomFont]);
}

describe("fonts", () => {
  test("start-up asks only the page's own origin and the game server", async () => {
    const requests = [];
    const launcher = await openLauncher(env, {
      freshContext: true,
      beforeLoad: (page) => page.on("request", (r) => requests.push(r.url())),
    });
    try {
      const { page } = launcher;
      await waitForInvoke(page, "update_launcher");
      await waitUntil(page, () => !document.documentElement.classList.contains("is-intro-active"), null, "the stage");
      for (const deadline = Date.now() + 15000; !env.servers.login.requestsFor(launcher.endpoint.key).length; ) {
        assert.ok(Date.now() < deadline, "timed out waiting for the status poll");
        await new Promise((resolve) => setTimeout(resolve, 40));
      }
      await page.evaluate(() => document.fonts.ready);
      const own = new Set([env.servers.origin, env.servers.loginOrigin]);
      const foreign = requests.filter((url) => !/^(data|blob):/.test(url) && !own.has(new URL(url).origin));
      assert.deepEqual(foreign, []);
      const fonts = requests.filter((url) => url.endsWith(".woff2")).map((url) => new URL(url));
      assert.ok(fonts.length > 0, "the page's own font files are fetched");
      for (const url of fonts) assert.equal(url.origin, env.servers.origin);
    } finally {
      await launcher.close();
    }
  });

  test("texts are drawn in VT323 and Cinzel, and every declared face loads", async () => {
    const launcher = await openLauncher(env, { freshContext: true });
    try {
      const { page } = launcher;
      await waitUntil(page, () => !document.documentElement.classList.contains("is-intro-active"), null, "the stage");
      await page.evaluate(() => document.fonts.ready);
      const cdp = await launcher.context.newCDPSession(page);
      await cdp.send("DOM.enable");
      await cdp.send("CSS.enable");
      // Cinzel at 900 and 700, VT323 for the body text.
      for (const [selector, family] of [
        [".hero-copy h1", "Cinzel"],
        [".play-panel h2", "Cinzel"],
        ["#news-title", "Cinzel"],
        ["#update-label", "VT323"],
        ["#news-body", "VT323"],
      ]) {
        // A face reports its own name: "Cinzel Black" for weight 900.
        const fonts = await drawnFonts(cdp, selector);
        assert.ok(fonts.length > 0 && fonts.every(([name, web]) => web && name.startsWith(family)), `${selector}: ${fonts}`);
      }

      // Each weight the style sheet declares, for Portuguese and for letters
      // beyond Latin-1 (an error text may carry a user's folder name).
      const faces = await page.evaluate(async () => {
        for (const font of ["400 16px Cinzel", "700 16px Cinzel", "900 16px Cinzel", "400 16px VT323"]) {
          await document.fonts.load(font, "Atualização Łódź");
        }
        return [...document.fonts].map((f) => [f.family.replace(/"/g, ""), f.weight, f.display, f.status]);
      });
      const summary = [...new Set(faces.map(([family, weight, display]) => `${family} ${weight} ${display}`))].sort();
      assert.deepEqual(summary, ["Cinzel 400 swap", "Cinzel 700 swap", "Cinzel 900 swap", "VT323 400 swap"]);
      assert.deepEqual(faces.filter((f) => f[3] !== "loaded"), []);
    } finally {
      await launcher.close();
    }
  });
});
