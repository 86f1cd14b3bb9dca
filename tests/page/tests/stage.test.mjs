// The document as served, the stage's scale and placement, and the visibility rules.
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

describe("document", () => {
  test("the served document has the launcher's tree, texts and first states", async () => {
    const launcher = await openLauncher(env, { javaScriptEnabled: false, shell: false });
    try {
      const doc = await launcher.page.evaluate(() => {
        const text = (sel) => document.querySelector(sel)?.textContent.trim();
        const script = document.querySelector("script");
        const style = document.querySelector('link[rel="stylesheet"]');
        return {
          lang: document.documentElement.lang,
          title: document.title,
          charset: document.characterSet,
          script: [script.type, script.hasAttribute("crossorigin"), script.getAttribute("src")],
          style: [style.hasAttribute("crossorigin"), style.getAttribute("href")],
          stage: [document.getElementById("figma-stage").tagName, document.getElementById("figma-stage").className, document.getElementById("figma-stage").getAttribute("aria-label")],
          stageChildren: [...document.getElementById("figma-stage").children].map((e) => e.className),
          brand: text(".launcher-titlebar__brand"),
          windowButtons: [...document.querySelectorAll(".window-button")].map((b) => [b.id, b.title, b.getAttribute("aria-label")]),
          hero: [text(".hero-copy h1"), text(".hero-subtitle"), document.querySelector(".hero-body").innerHTML.replace(/\s+/g, " ")],
          labels: [...document.querySelectorAll("[aria-label]")].map((e) => e.getAttribute("aria-label")),
          play: [document.getElementById("play-button").disabled, document.getElementById("play-button").className, document.querySelector("#play-button img").alt],
          update: [text("#update-label"), text("#update-percent"), text("#download-speed"), document.getElementById("download-speed").hidden],
          footer: [text("#server-status"), text("#players-online"), text(".launcher-footer__version")],
          links: [...document.querySelectorAll("[data-footer-link]")].map((e) => [e.dataset.footerLink, e.textContent]),
          news: ["news-counter", "news-tag", "news-title", "news-body", "news-date", "site-button"].map((id) => document.getElementById(id).textContent),
          boot: [document.getElementById("boot-overlay").hidden, document.getElementById("boot-overlay").getAttribute("aria-live"), text("#boot-overlay")],
          video: (() => {
            const v = document.getElementById("intro-video");
            return [v.className, v.getAttribute("src"), v.autoplay, v.muted, v.hasAttribute("playsinline"), v.preload];
          })(),
          decorations: [...document.querySelectorAll(".panel-decoration")].map((d) => [d.getAttribute("aria-hidden"), d.children.length]),
          images: [...document.querySelectorAll("img")].map((i) => i.getAttribute("src")),
        };
      });
      assert.equal(doc.lang, "pt-BR");
      assert.equal(doc.title, "Kelmora Launcher");
      assert.equal(doc.charset, "UTF-8");
      assert.deepEqual(doc.script, ["module", true, "/assets/index-C_ZFDzkg.js"]);
      assert.deepEqual(doc.style, [true, "/assets/index-CbqsacDh.css"]);
      assert.deepEqual(doc.stage, ["SECTION", "figma-stage", "Kelmora Launcher"]);
      assert.deepEqual(doc.stageChildren, [
        "background-layer",
        "rune-layer",
        "torch torch--top-left",
        "torch torch--top-right",
        "torch torch--bottom-left",
        "torch torch--bottom-right",
        "launcher-titlebar",
        "top-separator",
        "hero-copy",
        "news-panel stone-panel",
        "play-panel stone-panel",
        "launcher-footer",
        "boot-overlay",
      ]);
      assert.equal(doc.brand, "KELMORA LAUNCHER");
      assert.deepEqual(doc.windowButtons, [
        ["window-minimize", "Minimizar", "Minimizar"],
        ["window-maximize", "Maximizar", "Maximizar"],
        ["window-close", "Fechar", "Fechar"],
      ]);
      assert.deepEqual(doc.hero, ["KELMORA", "UMA NOVA ERA COMEÇA", "Entre em um mundo de aventura,<br>conquistas e batalhas épicas."]);
      for (const label of ["Kelmora Launcher", "Kelmora", "Novidades", "Novidade anterior", "Próxima novidade", "Atualizador", "Versão", "Entrar no Kelmora", "Links", "Abertura do Kelmora", "Minimizar", "Maximizar", "Fechar"]) {
        assert.ok(doc.labels.includes(label), `label ${label}`);
      }
      assert.deepEqual(doc.play, [true, "play-btn-wrap", "ENTRAR"]);
      assert.deepEqual(doc.update, ["VERIFICANDO ATUALIZAÇÕES...", "0%", "3.2 MB/s", true]);
      assert.deepEqual(doc.footer, ["SERVIDOR ONLINE", "- JOGADORES", "v1.0.5"]);
      assert.deepEqual(doc.links, [["site", "SITE"], ["discord", "DISCORD"], ["support", "SUPORTE"]]);
      assert.deepEqual(doc.news, [
        "1/3",
        "ATUALIZAÇÃO",
        "Versão 15.11 — O Despertar das Ruínas",
        "Novos territórios, balanceamento de classes e eventos sazonais com recompensas lendárias.",
        "28 AGO 2026",
        "LER MAIS ›",
      ]);
      assert.deepEqual(doc.boot, [true, "polite", "INICIANDO KELMORA..."]);
      assert.deepEqual(doc.video, ["intro-screen__video", "/assets/intro.mp4", true, true, true, "auto"]);
      assert.deepEqual(doc.decorations, [["true", 8], ["true", 8]]);
      assert.deepEqual(doc.images, [
        "/assets/figma-background.jpg",
        "/assets/figma-login-semfundo.png",
        "/assets/figma-botao-direita.png",
        "/assets/figma-botao-direita.png",
        "/assets/figma-entrar.png",
      ]);
      // The hidden attribute wins over the overlay's column layout.
      const display = await launcher.page.evaluate(() => getComputedStyle(document.getElementById("boot-overlay")).display);
      assert.equal(display, "none");
    } finally {
      await launcher.close();
    }
  });

  test("every page file is served, and the images have their sizes", async () => {
    const launcher = await openLauncher(env, { intro: "real" });
    try {
      const sizes = await launcher.page.evaluate(async () => {
        const load = (src) =>
          new Promise((resolve, reject) => {
            const img = new Image();
            img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
            img.onerror = () => reject(new Error(src));
            img.src = src;
          });
        const files = ["background.png", "clienticon.png", "boosted_today_panel.png", "top_online_bar.png", "figma-background.jpg", "figma-entrar.png", "figma-botao-direita.png", "figma-login-semfundo.png"];
        const out = {};
        for (const f of files) out[f] = await load(`/assets/${f}`);
        const video = await fetch("/assets/intro.mp4");
        out.video = [video.status, video.headers.get("content-type")];
        return out;
      });
      assert.deepEqual(sizes["figma-background.jpg"], [1440, 900]);
      const { video, ...images } = sizes;
      assert.deepEqual(video, [200, "video/mp4"]);
      for (const [name, [w, h]] of Object.entries(images)) assert.ok(w > 0 && h > 0, name);
    } finally {
      await launcher.close();
    }
  });
});

describe("stage", () => {
  test("the stage scales to the window by the smaller ratio, never above 1, centred", async () => {
    const launcher = await openLauncher(env, { viewport: { width: 300, height: 300 } });
    try {
      const { page } = launcher;
      const read = () =>
        page.evaluate(() => {
          const stage = document.getElementById("figma-stage");
          stage.style.transition = "none";
          const box = stage.getBoundingClientRect();
          return {
            scale: stage.style.getPropertyValue("--stage-scale"),
            width: box.width,
            centreX: box.x + box.width / 2,
            centreY: box.y + box.height / 2,
          };
        });
      await waitUntil(page, () => document.getElementById("figma-stage").style.getPropertyValue("--stage-scale") !== "");
      assert.equal((await read()).scale, "0.2083");
      const sizes = [
        [1440, 900, "1.0000"],
        [1000, 900, "0.6944"],
        [2560, 1440, "1.0000"],
        [720, 450, "0.5000"],
        [1440, 600, "0.6667"],
        [1200, 1000, "0.8333"],
      ];
      for (const [width, height, scale] of sizes) {
        await page.setViewportSize({ width, height });
        await waitUntil(page, (s) => document.getElementById("figma-stage").style.getPropertyValue("--stage-scale") === s, scale, `scale ${scale} at ${width}x${height}`);
        const seen = await read();
        assert.ok(Math.abs(seen.width - 1440 * Number(scale)) < 1, `width at ${width}x${height}`);
        assert.ok(Math.abs(seen.centreX - width / 2) < 1 && Math.abs(seen.centreY - height / 2) < 1, `centred at ${width}x${height}`);
      }
    } finally {
      await launcher.close();
    }
  });

  test("the intro frame is the least of 239 px and 82% of each side", async () => {
    const launcher = await openLauncher(env, { intro: "fake", viewport: { width: 300, height: 300 } });
    try {
      const { page } = launcher;
      const frame = () => page.evaluate(() => document.querySelector(".intro-screen__frame").getBoundingClientRect().toJSON());
      let box = await frame();
      assert.deepEqual([box.width, box.height, box.x + box.width / 2], [239, 239, 150]);
      await page.setViewportSize({ width: 200, height: 260 });
      box = await frame();
      assert.deepEqual([box.width, box.height], [164, 164]);
    } finally {
      await launcher.close();
    }
  });
});
