// Opens the launcher page in headless Chromium, with the fake shell bridge or
// in preview mode, and gives the tests small helpers around it.
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { installFakeShell, installFakeVideo } from "./fake-shell.mjs";
import { startServers } from "./static-server.mjs";

const CHROMIUM = process.env.KELMORA_CHROMIUM || "/usr/bin/chromium";
const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const SCREENSHOT_DIR = process.env.KELMORA_PAGE_SCREENSHOTS || path.join(REPO, "build", "page-screenshots");

export const STAGE = { width: 1440, height: 900 };

export async function startEnvironment() {
  const servers = await startServers();
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Playwright gives every launch a fresh temporary profile (--user-data-dir).
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--autoplay-policy=no-user-gesture-required",
      // Nothing but loopback: a request to any other host fails at once, as offline.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    ],
  });
  let keys = 0;
  let shared = null;
  return {
    servers,
    browser,
    // One context serves the tests that need nothing of their own: a new
    // context is far slower to make than a new page.
    async sharedContext() {
      shared ??= await browser.newContext({ viewport: STAGE });
      return shared;
    },
    // A login endpoint address of its own for one test.
    loginEndpoint(answer, { withQuery = true } = {}) {
      const key = `t${++keys}`;
      if (answer) servers.login.set(key, answer);
      const url = withQuery
        ? `${servers.loginOrigin}/login.php?key=${key}`
        : `${servers.loginOrigin}/login/${key}.php`;
      return { key, url };
    },
    async close() {
      await browser.close();
      await servers.close();
    },
  };
}

export function activeEnvironment(loginEndpoint) {
  return {
    environment: "test",
    siteUrl: "http://127.0.0.1:9/",
    loginEndpoint,
    serverHost: "127.0.0.1",
    loginPort: 7271,
    gamePort: 7272,
    protocol: 1511,
    updateManifestUrl: "http://127.0.0.1:9/client-release-manifest.json",
    updatePackageUrl: "http://127.0.0.1:9/client-release.zip",
    clientInstallDir: "/tmp/kelmora-client",
    clientExecutable: "otclient",
  };
}

// intro: "skip" answers the video with 404, so it reports an error and the intro
// ends at once; "fake" holds the video's request open and fakes its duration and
// play(); "real" serves the real video.
export async function openLauncher(env, options = {}) {
  const {
    shell = true,
    intro = "skip",
    refusePlay = false,
    viewport = STAGE,
    clock = false,
    login = undefined,
    loginWithQuery = true,
    autoAnswers = {},
    windowFailures = {},
    javaScriptEnabled = true,
    beforeLoad = undefined,
    freshContext = false,
  } = options;
  // The clock and script switch belong to a whole context.
  const ownContext = freshContext || clock || !javaScriptEnabled;
  const context = ownContext
    ? await env.browser.newContext({ viewport, javaScriptEnabled })
    : await env.sharedContext();
  const page = await context.newPage();
  if (!ownContext) await page.setViewportSize(viewport);
  const consoleLines = [];
  page.on("console", (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error));

  const endpoint = env.loginEndpoint(login, { withQuery: loginWithQuery });
  if (shell) {
    await page.addInitScript(installFakeShell, {
      autoAnswers: { get_launcher_config: { ok: activeEnvironment(endpoint.url) }, ...autoAnswers },
      windowFailures,
    });
  }
  if (intro === "skip") {
    await page.route("**/assets/intro.mp4", (route) => route.fulfill({ status: 404, body: "" }));
  } else if (intro === "fake") {
    await page.addInitScript(installFakeVideo, { refusePlay });
    await page.route("**/assets/intro.mp4", () => new Promise(() => {}));
  }
  if (clock) {
    await page.clock.install({ time: new Date("2026-08-28T12:00:00Z") });
    await page.clock.pauseAt(new Date("2026-08-28T12:00:01Z"));
  }
  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${env.servers.origin}/index.html`, { waitUntil: "domcontentloaded" });

  const launcher = {
    page,
    context,
    endpoint,
    consoleLines,
    pageErrors,
    text: (selector) => page.locator(selector).textContent(),
    invoked: () => page.evaluate(() => window.__fakeShell.invoked()),
    windowOps: () => page.evaluate(() => window.__fakeShell.windowOps()),
    calls: () => page.evaluate(() => window.__fakeShell.calls),
    waitForPending: (name) =>
      waitUntil(page, (n) => window.__fakeShell.pendingCount(n) > 0, name, `a pending ${name}`),
    answer: (name, value = null) => page.evaluate(([n, v]) => window.__fakeShell.answer(n, v), [name, value]),
    fail: (name, error, asErrorObject = false) =>
      page.evaluate(([n, e, o]) => window.__fakeShell.fail(n, e, o), [name, error, asErrorObject]),
    emit: (payload) => page.evaluate((p) => window.__fakeShell.emit("client-update-progress", p), payload),
    // The visible state of the update panel, in one read.
    panel: () =>
      page.evaluate(() => {
        const bar = document.getElementById("progress-bar");
        const play = document.getElementById("play-button");
        return {
          label: document.getElementById("update-label").textContent,
          percent: document.getElementById("update-percent").textContent,
          fill: document.getElementById("progress-fill").style.width,
          updating: bar.classList.contains("progress-bar--updating"),
          ready: bar.classList.contains("progress-bar--ready"),
          dotReady: document.getElementById("update-dot").classList.contains("is-ready"),
          speedShown: !document.getElementById("download-speed").hidden,
          playDisabled: play.disabled,
          playFocused: document.activeElement === play,
          overlayShown: !document.getElementById("boot-overlay").hidden,
        };
      }),
    close: () => (ownContext ? context.close() : page.close()),
  };
  return launcher;
}

// Polls the page from Node, so it also works while the page's clock is paused.
export async function waitUntil(page, predicate, arg, what = "the condition", timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
}

export function waitForInvoke(page, name) {
  return waitUntil(page, (n) => window.__fakeShell.invoked().includes(n), name, `the command ${name}`);
}

// Runs the update flow up to a pending update_client.
export async function reachClientUpdate(launcher) {
  await waitForInvoke(launcher.page, "update_launcher");
  await launcher.waitForPending("update_launcher");
  await launcher.answer("update_launcher", {
    changed: false,
    currentVersion: "1.0.5",
    latestVersion: "1.0.5",
    message: "Launcher atualizado.",
  });
  await waitForInvoke(launcher.page, "update_client");
}

export async function reachReady(launcher) {
  await reachClientUpdate(launcher);
  await launcher.answer("update_client", {
    changed: true,
    clientVersion: "15.11",
    installDir: "/tmp/kelmora-client",
    message: "Cliente atualizado.",
  });
  await waitUntil(launcher.page, () => !document.getElementById("play-button").disabled, null, "play enabled");
}

export async function screenshot(page, name) {
  await mkdir(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, name);
  await page.screenshot({ path: file });
  return file;
}
