// The update flow inside the shell: launcher self-update, client update,
// progress events, failures and the error texts shown to the player.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  openLauncher,
  reachClientUpdate,
  startEnvironment,
  waitForInvoke,
  waitUntil,
} from "../support/launcher.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.close();
});

const labelIs = (launcher, text) =>
  waitUntil(launcher.page, (t) => document.getElementById("update-label").textContent === t, text, `label "${text}"`);

describe("update flow", () => {
  test("a replaced launcher shows its own label and never updates the client", async () => {
    const launcher = await openLauncher(env);
    try {
      await waitForInvoke(launcher.page, "update_launcher");
      const early = await launcher.panel();
      assert.equal(early.label, "VERIFICANDO ATUALIZAÇÕES...");
      assert.equal(early.percent, "5%");
      assert.equal(early.playDisabled, true);

      await launcher.waitForPending("update_launcher");
      await launcher.answer("update_launcher", {
        changed: true,
        currentVersion: "1.0.5",
        latestVersion: "1.0.6",
        message: "Atualizando launcher.",
      });
      await labelIs(launcher, "ATUALIZANDO LAUNCHER...");
      const panel = await launcher.panel();
      assert.equal(panel.percent, "100%");
      assert.equal(panel.updating, true);
      assert.equal(panel.playDisabled, true);
      await waitUntil(launcher.page, () => window.__fakeShell.calls.some((c) => c.kind === "unlisten"));
      await launcher.page.waitForTimeout(300);
      assert.deepEqual(await launcher.invoked(), ["get_launcher_config", "update_launcher"]);
    } finally {
      await launcher.close();
    }
  });

  test("progress events drive the label, percentage, bar and dot until the client is ready", async () => {
    const launcher = await openLauncher(env);
    try {
      await reachClientUpdate(launcher);
      const calls = await launcher.calls();
      const listenAt = calls.findIndex((c) => c.kind === "listen" && c.name === "client-update-progress");
      const launcherAt = calls.findIndex((c) => c.name === "update_launcher");
      assert.ok(listenAt >= 0 && listenAt < launcherAt, "subscribed before the first update command");
      for (const call of calls.filter((c) => c.kind === "invoke")) assert.deepEqual(call.args, {});

      await launcher.emit({ phase: "downloading", percent: 37, message: "Baixando cliente... 37% (12.0 MB de 32.4 MB)" });
      let panel = await launcher.panel();
      assert.equal(panel.label, "BAIXANDO CLIENTE... 37% (12.0 MB DE 32.4 MB)");
      assert.equal(panel.percent, "37%");
      assert.equal(panel.fill, "37%");
      assert.deepEqual([panel.updating, panel.ready, panel.speedShown, panel.dotReady], [true, false, true, false]);

      await launcher.emit({ phase: "installing", percent: 100, message: "Instalando cliente..." });
      panel = await launcher.panel();
      assert.equal(panel.label, "INSTALANDO CLIENTE...");
      assert.deepEqual([panel.updating, panel.speedShown], [true, true]);

      await launcher.emit({ phase: "checking", percent: 100, message: "Validando integridade..." });
      panel = await launcher.panel();
      assert.equal(panel.label, "VALIDANDO INTEGRIDADE...");
      assert.deepEqual([panel.updating, panel.ready, panel.speedShown], [false, false, false]);

      // "ready" before the answer: the look turns ready, but play waits for the answer.
      await launcher.emit({ phase: "ready", percent: 100, message: "Cliente atualizado." });
      panel = await launcher.panel();
      assert.deepEqual([panel.ready, panel.dotReady, panel.playDisabled], [true, true, true]);
      await launcher.page.keyboard.press("Enter");
      await launcher.page.waitForTimeout(200);
      assert.ok(!(await launcher.invoked()).includes("launch_client"), "Enter does nothing before the answer");

      // A phase the page does not know empties the label, then the event's message shows.
      await launcher.emit({ phase: "unpacking", percent: 50, message: "" });
      panel = await launcher.panel();
      assert.deepEqual([panel.label, panel.updating, panel.ready, panel.dotReady], ["", false, false, false]);

      await launcher.answer("update_client", {
        changed: true,
        clientVersion: "15.11",
        installDir: "/tmp/kelmora-client",
        message: "Cliente atualizado.",
      });
      await waitUntil(launcher.page, () => document.activeElement?.id === "play-button", null, "play focused");
      panel = await launcher.panel();
      assert.equal(panel.label, "CLIENTE ATUALIZADO");
      assert.equal(panel.percent, "100%");
      assert.deepEqual([panel.ready, panel.dotReady, panel.playDisabled], [true, true, false]);
      assert.ok(launcher.consoleLines.some((line) => line.includes("/tmp/kelmora-client")));

      // The subscription has ended: later events change nothing.
      await waitUntil(launcher.page, () => window.__fakeShell.listenerCount("client-update-progress") === 0);
      await launcher.emit({ phase: "downloading", percent: 3, message: "late" });
      assert.equal((await launcher.panel()).label, "CLIENTE ATUALIZADO");
    } finally {
      await launcher.close();
    }
  });

  test("percentages are limited, then rounded half up", async () => {
    const launcher = await openLauncher(env);
    try {
      await reachClientUpdate(launcher);
      const cases = [
        [150, "100%"],
        [-5, "0%"],
        [42.5, "43%"],
        [42.4, "42%"],
        [0.5, "1%"],
        [99.5, "100%"],
      ];
      for (const [percent, shown] of cases) {
        await launcher.emit({ phase: "downloading", percent, message: "x" });
        const panel = await launcher.panel();
        assert.equal(panel.percent, shown, `percent ${percent}`);
        assert.equal(panel.fill, shown, `fill width for ${percent}`);
      }
    } finally {
      await launcher.close();
    }
  });

  const DISK = "SEM ESPACO EM DISCO - LIBERE ESPACO NO C: E ABRA O LAUNCHER NOVAMENTE";
  const long = "Falha ao baixar arquivo data/things/1511/Tibia.spr de http://127.0.0.1:8080/client-files: " + "x".repeat(120);
  const failures = [
    { name: "empty text from update_launcher", command: "update_launcher", error: "", label: "ERRO AO ATUALIZAR CLIENTE", percent: "5%" },
    { name: "white space only", command: "update_client", error: " \n\t  ", label: "ERRO AO ATUALIZAR CLIENTE", percent: "5%" },
    {
      name: "disk space in Portuguese, any case, after 80%",
      command: "update_client",
      before: 80,
      error: "Nao foi possivel baixar o pacote do cliente: ESPACO INSUFICIENTE em C:\\. Log: /x/launcher.log",
      label: DISK,
      percent: "80%",
    },
    { name: "disk space with diacritics", command: "update_client", error: "Espaço insuficiente", label: DISK, percent: "5%" },
    { name: "no space (os error)", command: "update_client", error: "Failed to write: No space left on device (os error 28)", label: DISK, percent: "5%" },
    { name: "disk full", command: "update_launcher", error: "DISK FULL", label: DISK, percent: "5%" },
    { name: "not enough space", command: "update_client", error: "There is not enough space on the disk.", label: DISK, percent: "5%" },
    {
      name: "a long text is cut to 96 characters",
      command: "update_client",
      error: long,
      label: ("ERRO: " + long.slice(0, 96)).toUpperCase(),
      percent: "5%",
    },
    {
      name: "white space runs collapse",
      command: "update_client",
      error: "  Failed to read\n\n manifest:\tbad  ",
      label: "ERRO: FAILED TO READ MANIFEST: BAD",
      percent: "5%",
    },
    {
      name: "an Error object gives its message",
      command: "update_client",
      error: "Falha interna do atualizador: worker stopped",
      errorObject: true,
      label: "ERRO: FALHA INTERNA DO ATUALIZADOR: WORKER STOPPED",
      percent: "5%",
    },
  ];
  for (const failure of failures) {
    test(`failure: ${failure.name}`, async () => {
      const launcher = await openLauncher(env);
      try {
        if (failure.command === "update_client") {
          await reachClientUpdate(launcher);
        } else {
          await waitForInvoke(launcher.page, "update_launcher");
        }
        await launcher.waitForPending(failure.command);
        if (failure.before) {
          await launcher.emit({ phase: "downloading", percent: failure.before, message: "Baixando" });
        }
        await launcher.fail(failure.command, failure.error, failure.errorObject);
        await labelIs(launcher, failure.label);
        const panel = await launcher.panel();
        assert.equal(panel.percent, failure.percent);
        assert.deepEqual([panel.updating, panel.ready, panel.speedShown, panel.playDisabled], [false, false, false, true]);
        await waitUntil(launcher.page, () => window.__fakeShell.listenerCount("client-update-progress") === 0);
        if (failure.command === "update_launcher") {
          assert.ok(!(await launcher.invoked()).includes("update_client"));
        }
        await launcher.page.keyboard.press("Enter");
        await launcher.page.waitForTimeout(100);
        assert.ok(!(await launcher.invoked()).includes("launch_client"));
      } finally {
        await launcher.close();
      }
    });
  }
});
