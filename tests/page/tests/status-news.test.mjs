// The server status poll against a login endpoint on another origin, and the news panel.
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

const footer = (page) =>
  page.evaluate(() => ({
    players: document.getElementById("players-online").textContent,
    status: document.getElementById("server-status").textContent,
    offline: document.getElementById("server-dot").classList.contains("is-offline"),
  }));

describe("status poll", () => {
  test("each answer sets the footer; polls repeat every 30,000 ms", async () => {
    const json = (value) => ({ status: 200, body: JSON.stringify(value) });
    const launcher = await openLauncher(env, { clock: true, login: json({ playersonline: 12 }) });
    const { page, endpoint } = launcher;
    const login = env.servers.login;
    try {
      await waitUntil(page, () => document.getElementById("players-online").textContent !== "- JOGADORES", null, "first answer");
      assert.deepEqual(await footer(page), { players: "12 JOGADORES", status: "SERVIDOR ONLINE", offline: false });
      const first = login.requestsFor(endpoint.key)[0];
      assert.match(first.url, new RegExp(`^/login\\.php\\?key=${endpoint.key}&type=cacheinfo$`));
      assert.equal(first.accept, "application/json");
      assert.equal(first.origin, env.servers.origin, "the request crosses origins");

      const cases = [
        { answer: json({ playersonline: "12" }), expect: { players: "12 JOGADORES", status: "SERVIDOR ONLINE", offline: false } },
        { answer: { status: 500, body: "{}" }, expect: { players: "- JOGADORES", status: "SERVIDOR OFFLINE", offline: true } },
        { answer: json({ playersonline: "abc" }), expect: { players: "0 JOGADORES", status: "SERVIDOR ONLINE", offline: false } },
        { answer: { status: 200, body: "<html>not json</html>" }, expect: { players: "- JOGADORES", status: "SERVIDOR OFFLINE", offline: true } },
        { answer: json({ online: true }), expect: { players: "0 JOGADORES", status: "SERVIDOR ONLINE", offline: false } },
        { answer: json({ playersonline: " +42 players" }), expect: { players: "42 JOGADORES", status: "SERVIDOR ONLINE", offline: false } },
        { answer: json({ playersonline: 3.5 }), expect: { players: "3.5 JOGADORES", status: "SERVIDOR ONLINE", offline: false } },
        { answer: json(null), expect: { players: "0 JOGADORES", status: "SERVIDOR ONLINE", offline: false } },
      ];
      for (const [i, { answer, expect }] of cases.entries()) {
        login.set(endpoint.key, answer);
        const before = login.requestsFor(endpoint.key).length;
        await page.clock.runFor(29999);
        assert.equal(login.requestsFor(endpoint.key).length, before, `no poll before 30,000 ms (case ${i})`);
        await page.clock.runFor(1);
        const deadline = Date.now() + 10000;
        let seen;
        while (Date.now() < deadline) {
          seen = await footer(page);
          if (login.requestsFor(endpoint.key).length > before && JSON.stringify(seen) === JSON.stringify(expect)) break;
          await new Promise((r) => setTimeout(r, 40));
        }
        assert.deepEqual(seen, expect, `answer ${answer.body}`);
      }
    } finally {
      await launcher.close();
    }
  });

  test("an endpoint without a query gets ?type=", async () => {
    const launcher = await openLauncher(env, { loginWithQuery: false, login: { status: 200, body: '{"playersonline":5}' } });
    try {
      await waitUntil(launcher.page, () => document.getElementById("players-online").textContent === "5 JOGADORES");
      const [request] = env.servers.login.requestsFor(launcher.endpoint.key);
      assert.equal(request.url, `/login/${launcher.endpoint.key}.php?type=cacheinfo`);
    } finally {
      await launcher.close();
    }
  });

  test("a status server that never answers does not hold the update flow back", async () => {
    const launcher = await openLauncher(env, { login: { hang: true } });
    try {
      await waitForInvoke(launcher.page, "update_launcher");
      assert.equal(await launcher.text("#players-online"), "- JOGADORES");
    } finally {
      await launcher.close();
    }
  });

  test("a failed get_launcher_config leaves the status alone and lets the update commands report", async () => {
    const launcher = await openLauncher(env, {
      autoAnswers: { get_launcher_config: { error: "Failed to parse config file: expected value at line 1 column 1" } },
    });
    try {
      await waitForInvoke(launcher.page, "update_launcher");
      assert.equal(env.servers.login.requestsFor(launcher.endpoint.key).length, 0);
      assert.equal(await launcher.text("#server-status"), "SERVIDOR ONLINE");
      assert.ok(launcher.consoleLines.some((l) => l.includes("Failed to parse config file")));
    } finally {
      await launcher.close();
    }
  });
});

describe("news", () => {
  test("the buttons step through three items and wrap around both ways", async () => {
    const launcher = await openLauncher(env);
    try {
      const { page } = launcher;
      await waitUntil(page, () => !document.documentElement.classList.contains("is-intro-active"));
      const shown = () =>
        page.evaluate(() =>
          ["news-counter", "news-tag", "news-title", "news-body", "news-date"].map((id) => document.getElementById(id).textContent),
        );
      const items = [
        ["1/3", "ATUALIZAÇÃO", "Versão 15.11 — O Despertar das Ruínas", "Novos territórios, balanceamento de classes e eventos sazonais com recompensas lendárias.", "28 AGO 2026"],
        ["2/3", "EVENTO", "Festival das Chamas Eternas", "Durante 14 dias, enfrente chefões exclusivos e conquiste a armadura Épica de Kelmora.", "25 AGO 2026"],
        ["3/3", "MANUTENÇÃO", "Janela de manutenção: 02h–04h", "Manutenção programada na madrugada de domingo. Servidor retorna com melhorias de desempenho.", "20 AGO 2026"],
      ];
      assert.deepEqual(await shown(), items[0]);
      await page.click("#news-prev");
      assert.deepEqual(await shown(), items[2]);
      await page.click("#news-next");
      assert.deepEqual(await shown(), items[0]);
      await page.click("#news-next");
      assert.deepEqual(await shown(), items[1]);
      await page.click("#news-next");
      assert.deepEqual(await shown(), items[2]);
      await page.click("#news-next");
      assert.deepEqual(await shown(), items[0]);
    } finally {
      await launcher.close();
    }
  });
});
