// Preview mode: the page served by a local development server without the
// launcher's bridge asks the game's web server itself.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openLauncher, startEnvironment, waitUntil } from "../support/launcher.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.close();
});

// The preview configuration points at the game's own site; answer it here.
function gameSite(launcherUpdate, requests, { wholeContext = false } = {}) {
  return async (page) => {
    const target = wholeContext ? page.context() : page;
    await target.route("http://kelmora.com/**", (route) => {
      const url = new URL(route.request().url());
      requests.push({ url: route.request().url(), accept: route.request().headers().accept });
      const type = url.searchParams.get("type");
      const answer = type === "launcherupdate" ? launcherUpdate : { status: 200, body: '{"playersonline":"31"}' };
      return route.fulfill({
        status: answer.status,
        body: answer.body,
        headers: { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" },
      });
    });
  };
}

const settled = (page) =>
  waitUntil(page, () => document.getElementById("update-percent").textContent === "100%", null, "the preview check");

describe("preview mode", () => {
  const counts = [
    { name: "three files", body: { files: [{}, {}, {}] }, label: "ATUALIZACAO DISPONIVEL - 3 ARQUIVO(S)", updating: true },
    { name: "only a package address", body: { packageUrl: "http://kelmora.com/client.zip" }, label: "ATUALIZACAO DISPONIVEL - 1 ARQUIVO(S)", updating: true },
    { name: "an empty file list beats the package", body: { files: [], packageUrl: "http://kelmora.com/client.zip" }, label: "CLIENTE ATUALIZADO", updating: false },
    { name: "nothing to fetch", body: { packageUrl: "" }, label: "CLIENTE ATUALIZADO", updating: false },
  ];
  for (const { name, body, label, updating } of counts) {
    test(`update count: ${name}`, async () => {
      const requests = [];
      const launcher = await openLauncher(env, {
        shell: false,
        beforeLoad: gameSite({ status: 200, body: JSON.stringify(body) }, requests),
      });
      try {
        const { page } = launcher;
        await settled(page);
        const panel = await launcher.panel();
        assert.equal(panel.label, label);
        assert.equal(panel.updating, updating);
        assert.equal(panel.ready, !updating);
        assert.equal(panel.playDisabled, false);
        const check = requests.find((r) => r.url.endsWith("type=launcherupdate"));
        assert.equal(check.url, "http://kelmora.com/login.php?type=launcherupdate");
        assert.equal(check.accept, "application/json");
        await waitUntil(page, () => document.getElementById("players-online").textContent === "31 JOGADORES");

        if (updating) {
          // Play is enabled but the client is not ready: a press does nothing.
          await page.click("#play-button");
          await page.waitForTimeout(200);
          assert.equal((await launcher.panel()).overlayShown, false);
        }
      } finally {
        await launcher.close();
      }
    });
  }

  test("no answer from the updater still enables play, in the checking state", async () => {
    const launcher = await openLauncher(env, { shell: false, beforeLoad: gameSite({ status: 503, body: "" }, []) });
    try {
      await settled(launcher.page);
      const panel = await launcher.panel();
      assert.equal(panel.label, "SEM RESPOSTA DO ATUALIZADOR");
      assert.deepEqual([panel.updating, panel.ready, panel.playDisabled], [false, false, false]);
    } finally {
      await launcher.close();
    }
  });

  test("play opens the site in a new tab and comes back after 1,100 ms; window buttons do nothing", async () => {
    const launcher = await openLauncher(env, {
      shell: false,
      freshContext: true,
      beforeLoad: gameSite({ status: 200, body: "{}" }, [], { wholeContext: true }),
    });
    try {
      const { page, context } = launcher;
      await settled(page);
      await page.evaluate(() => {
        const overlay = document.getElementById("boot-overlay");
        window.__overlayShown = false;
        new MutationObserver(() => {
          if (!overlay.hidden) window.__overlayShown = true;
        }).observe(overlay, { attributes: true });
      });
      await page.click("#window-minimize");
      await page.click("#window-maximize");
      const opened = context.waitForEvent("page");
      await page.click("#play-button");
      const site = await opened;
      await site.waitForURL("http://kelmora.com/");
      assert.equal(await site.evaluate(() => window.opener), null);
      assert.equal(await page.evaluate(() => window.__overlayShown), true);
      await waitUntil(page, () => document.getElementById("boot-overlay").hidden, null, "overlay gone");
      assert.equal((await launcher.panel()).playDisabled, false);
      assert.deepEqual(launcher.pageErrors, []);
    } finally {
      await launcher.close();
    }
  });
});
