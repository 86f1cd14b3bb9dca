// Kelmora launcher page: stage, intro, update and play flow, server status, news.
// Talks to the native side only through window.__KELMORA_SHELL__ (commands, the
// progress event and the window operations); without it, on a local development
// server, the page runs in preview mode against the game's web server.

const STAGE_WIDTH = 1440;
const STAGE_HEIGHT = 900;

const INTRO_FALLBACK_MS = 12000;
const INTRO_MIN_MS = 3000;
const INTRO_MAX_MS = 20000;
const INTRO_DURATION_EXTRA_MS = 750;
const INTRO_REFUSED_MS = 900;
const INTRO_FADE_MS = 580;
const STATUS_POLL_MS = 30000;
const PLAY_RETURN_MS = 1100;

const PROGRESS_EVENT = "client-update-progress";

const PREVIEW_CONFIG = Object.freeze({
  environment: "production",
  siteUrl: "http://kelmora.com/",
  loginEndpoint: "http://kelmora.com/login.php",
  serverHost: "kelmora.com",
  loginPort: 7271,
  gamePort: 7272,
  protocol: 1511,
  updateManifestUrl: "http://kelmora.com/client-release-manifest.json",
  updatePackageUrl: "http://kelmora.com/client-release-current.zip",
  clientInstallDir: "",
  clientExecutable: "otclient.exe",
});

const NEWS = Object.freeze([
  {
    tag: "ATUALIZAÇÃO",
    title: "Versão 15.11 — O Despertar das Ruínas",
    body: "Novos territórios, balanceamento de classes e eventos sazonais com recompensas lendárias.",
    date: "28 AGO 2026",
  },
  {
    tag: "EVENTO",
    title: "Festival das Chamas Eternas",
    body: "Durante 14 dias, enfrente chefões exclusivos e conquiste a armadura Épica de Kelmora.",
    date: "25 AGO 2026",
  },
  {
    tag: "MANUTENÇÃO",
    title: "Janela de manutenção: 02h–04h",
    body: "Manutenção programada na madrugada de domingo. Servidor retorna com melhorias de desempenho.",
    date: "20 AGO 2026",
  },
]);

const STATE_LABELS = Object.freeze({
  checking: "VERIFICANDO ATUALIZAÇÕES...",
  updating: "BAIXANDO CLIENTE...",
  installing: "INSTALANDO CLIENTE...",
  ready: "CLIENTE ATUALIZADO",
});

const DISK_FULL_MARKERS = [
  "espaco insuficiente",
  "espaço insuficiente",
  "no space",
  "disk full",
  "not enough space",
];
const DISK_FULL_TEXT = "SEM ESPACO EM DISCO - LIBERE ESPACO NO C: E ABRA O LAUNCHER NOVAMENTE";
const EMPTY_ERROR_TEXT = "ERRO AO ATUALIZAR CLIENTE";
const ERROR_TEXT_LIMIT = 96;

const KIB = 1024;
const MIB = 1024 * 1024;

// ---------------------------------------------------------------------------
// Element map: every element is looked up once, here.

const byId = (id) => document.getElementById(id);

const elements = {
  stage: byId("figma-stage"),
  serverDot: byId("server-dot"),
  serverStatus: byId("server-status"),
  playersOnline: byId("players-online"),
  updateDot: byId("update-dot"),
  updateLabel: byId("update-label"),
  updatePercent: byId("update-percent"),
  progressBar: byId("progress-bar"),
  progressFill: byId("progress-fill"),
  downloadSpeed: byId("download-speed"),
  downloadRate: byId("download-rate"),
  downloadEta: byId("download-eta"),
  playButton: byId("play-button"),
  siteButton: byId("site-button"),
  bootOverlay: byId("boot-overlay"),
  introScreen: byId("intro-screen"),
  introVideo: byId("intro-video"),
  newsPrev: byId("news-prev"),
  newsNext: byId("news-next"),
  newsCounter: byId("news-counter"),
  newsTag: byId("news-tag"),
  newsTitle: byId("news-title"),
  newsBody: byId("news-body"),
  newsDate: byId("news-date"),
  footerLinks: Array.from(document.querySelectorAll("[data-footer-link]")),
  windowMinimize: byId("window-minimize"),
  windowMaximize: byId("window-maximize"),
  windowClose: byId("window-close"),
};

// ---------------------------------------------------------------------------
// Page state.

let activeConfig = { ...PREVIEW_CONFIG };
let newsIndex = 0;
let updateState = "checking";
let progressValue = 0;
// Set by the first event that tells a transfer's speed: from then on the
// line shows real figures only, never the document's placeholder.
let transferSeen = false;

// ---------------------------------------------------------------------------
// Shared helpers.

function setText(element, text) {
  if (!element) return;
  element.textContent = String(text);
}

function setHidden(element, hidden) {
  if (!element) return;
  element.toggleAttribute("hidden", hidden);
}

function stageScale() {
  return Math.min(window.innerWidth / STAGE_WIDTH, window.innerHeight / STAGE_HEIGHT, 1);
}

function applyStageScale() {
  const { stage } = elements;
  if (!stage) return;
  stage.style.setProperty("--stage-scale", stageScale().toFixed(4));
}

function isLocalDevServer() {
  const { hostname, port } = window.location;
  return (hostname === "127.0.0.1" || hostname === "localhost") && port !== "";
}

// Asked anew at every use: preview mode needs both a local development server
// and no bridge.
function isInsideShell() {
  return Boolean(window.__KELMORA_SHELL__) || !isLocalDevServer();
}

function shell() {
  const bridge = window.__KELMORA_SHELL__;
  if (!bridge) throw new Error("launcher bridge unavailable");
  return bridge;
}

async function invoke(command) {
  return shell().invoke(command, {});
}

async function windowOperation(name, ...args) {
  return shell().window[name](...args);
}

function loginEndpointUrl(type) {
  const base = String(activeConfig.loginEndpoint ?? "");
  const separator = base.includes("?") ? "&" : "?";
  return `${base}${separator}type=${encodeURIComponent(type)}`;
}

async function loginEndpointRequest(type) {
  const response = await fetch(loginEndpointUrl(type), {
    method: "GET",
    headers: { Accept: "application/json" },
    cache: "no-store",
  });
  if (!response.ok) {
    throw new Error(`HTTP ${response.status}`);
  }
  return response.json();
}

// ---------------------------------------------------------------------------
// Update panel display.

function setUpdateState(name) {
  const { updateLabel, progressBar, updateDot, downloadSpeed } = elements;
  updateState = name;
  const busy = name === "updating" || name === "installing";
  setText(updateLabel, Object.hasOwn(STATE_LABELS, name) ? STATE_LABELS[name] : "");
  progressBar?.classList.toggle("progress-bar--updating", busy);
  progressBar?.classList.toggle("progress-bar--ready", name === "ready");
  updateDot?.classList.toggle("is-ready", name === "ready");
  setHidden(downloadSpeed, !busy);
}

function setProgress(value) {
  const number = Number(value);
  progressValue = Number.isNaN(number) ? 0 : Math.min(100, Math.max(0, number));
  // Halves go up, and the clamp above keeps -0 out.
  const shown = Math.floor(progressValue + 0.5);
  setText(elements.updatePercent, `${shown}%`);
  if (elements.progressFill) elements.progressFill.style.width = `${shown}%`;
}

function disablePlay() {
  elements.playButton?.setAttribute("disabled", "");
}

function enablePlay() {
  const { playButton } = elements;
  if (!playButton) return;
  playButton.removeAttribute("disabled");
  setTimeout(() => playButton.focus({ preventScroll: true }), 0);
}

function markReady() {
  setUpdateState("ready");
  setProgress(100);
  enablePlay();
}

// "850 KB/s", "2,4 MB/s" (decimal comma, as the players read it).
function speedText(bytesPerSecond) {
  const kilobytes = Math.round(bytesPerSecond / KIB);
  if (kilobytes < 1000) return `${kilobytes} KB/s`;
  const megabytes = bytesPerSecond / MIB;
  const figure = megabytes < 100 ? megabytes.toFixed(1).replace(".", ",") : String(Math.round(megabytes));
  return `${figure} MB/s`;
}

// "~ 40 s", "~ 3 min", "~ 2 h".
function timeLeftText(seconds) {
  if (seconds < 60) return `~ ${Math.max(1, Math.ceil(seconds))} s`;
  if (seconds < 3600) return `~ ${Math.ceil(seconds / 60)} min`;
  return `~ ${Math.round(seconds / 3600)} h`;
}

const isFigure = (value) => typeof value === "number" && Number.isFinite(value) && value >= 0;

// The speed line follows the event's figures; an event without them (no
// bytes move) leaves the line empty once real figures have been shown.
function showTransfer(payload) {
  const { downloadRate, downloadEta } = elements;
  if (isFigure(payload?.bytesPerSecond)) {
    transferSeen = true;
    setText(downloadRate, speedText(payload.bytesPerSecond));
    const left = payload.secondsLeft;
    const showLeft = isFigure(left) && left > 0;
    setText(downloadEta, showLeft ? timeLeftText(left) : "");
    setHidden(downloadEta, !showLeft);
  } else if (transferSeen) {
    setText(downloadRate, "");
    setText(downloadEta, "");
    setHidden(downloadEta, true);
  }
}

function handleProgressEvent(payload) {
  const phase = payload?.phase;
  setUpdateState(phase === "downloading" ? "updating" : phase);
  setProgress(payload?.percent);
  setText(elements.updateLabel, String(payload?.message ?? "").toUpperCase());
  showTransfer(payload);
}

function errorText(error) {
  const raw = error instanceof Error ? error.message : String(error);
  const text = raw.replace(/\s+/g, " ").trim();
  if (text === "") return EMPTY_ERROR_TEXT;
  const lower = text.toLowerCase();
  if (DISK_FULL_MARKERS.some((marker) => lower.includes(marker))) return DISK_FULL_TEXT;
  return `ERRO: ${text.slice(0, ERROR_TEXT_LIMIT)}`.toUpperCase();
}

// ---------------------------------------------------------------------------
// Update flow: runs once per page life, after the intro.

async function runShellUpdateFlow() {
  let subscribed = true;
  const unlisten = await shell().listen(PROGRESS_EVENT, (payload) => {
    // Events that arrive after the flow has ended are not shown.
    if (subscribed) handleProgressEvent(payload);
  });
  try {
    const launcher = await invoke("update_launcher");
    if (launcher?.changed === true) {
      // The new launcher's installer takes over; the client is left alone.
      setUpdateState("installing");
      setProgress(100);
      setText(elements.updateLabel, "ATUALIZANDO LAUNCHER...");
      return;
    }
    const client = await invoke("update_client");
    console.info("client update:", client?.message, client?.installDir);
    markReady();
  } catch (error) {
    console.error("update failed:", error);
    setUpdateState("checking");
    setText(elements.updateLabel, errorText(error));
    setProgress(Math.max(progressValue, 5));
  } finally {
    subscribed = false;
    try {
      await unlisten?.();
    } catch (error) {
      console.error("could not end the progress subscription:", error);
    }
  }
}

function countPreviewEntries(answer) {
  if (Array.isArray(answer?.files)) return answer.files.length;
  return answer?.packageUrl ? 1 : 0;
}

async function runPreviewUpdateFlow() {
  try {
    const answer = await loginEndpointRequest("launcherupdate");
    const count = countPreviewEntries(answer);
    if (count > 0) {
      setUpdateState("updating");
      setProgress(100);
      setText(elements.updateLabel, `ATUALIZACAO DISPONIVEL - ${count} ARQUIVO(S)`);
      enablePlay();
    } else {
      markReady();
    }
  } catch (error) {
    console.error("update check failed:", error);
    setText(elements.updateLabel, "SEM RESPOSTA DO ATUALIZADOR");
    setProgress(100);
    enablePlay();
  }
}

async function runUpdateFlow() {
  setUpdateState("checking");
  setProgress(5);
  disablePlay();
  if (isInsideShell()) {
    await runShellUpdateFlow();
  } else {
    await runPreviewUpdateFlow();
  }
}

// ---------------------------------------------------------------------------
// Actions.

async function openSiteAction() {
  if (isInsideShell()) {
    await invoke("open_site");
    return;
  }
  window.open(activeConfig.siteUrl, "_blank", "noopener,noreferrer");
}

async function closeAction() {
  if (!isInsideShell()) {
    window.close();
    return;
  }
  try {
    await invoke("close_launcher");
    return;
  } catch (error) {
    console.error("close_launcher failed:", error);
  }
  try {
    await windowOperation("close");
  } catch (error) {
    console.error("window close failed:", error);
  }
}

async function playAction() {
  if (updateState !== "ready") return;
  // Disabling first also stops a second Enter from starting the client again.
  disablePlay();
  setHidden(elements.bootOverlay, false);
  const insideShell = isInsideShell();
  let launched = false;
  try {
    if (insideShell) {
      await invoke("launch_client");
      launched = true;
    } else {
      await openSiteAction();
    }
  } catch (error) {
    setUpdateState("ready");
    setProgress(100);
    // Why play failed (an update still running, say) is the player's to read.
    setText(elements.updateLabel, errorText(error));
    console.error("could not start the client:", error);
  }
  if (launched) {
    // The overlay stays up while the launcher closes.
    await closeAction();
    return;
  }
  setTimeout(() => {
    setHidden(elements.bootOverlay, true);
    enablePlay();
  }, PLAY_RETURN_MS);
}

function isEnterKey(event) {
  return event.key === "Enter" || event.code === "Enter" || event.code === "NumpadEnter";
}

function handleKeyDown(event) {
  const { playButton } = elements;
  if (!isEnterKey(event) || !playButton || playButton.disabled) return;
  // Without this, Enter on the focused play button would also press it.
  event.preventDefault();
  playAction();
}

// ---------------------------------------------------------------------------
// Intro and window fit.

async function windowFit() {
  if (!isInsideShell()) return;
  try {
    await windowOperation("setSize", STAGE_WIDTH, STAGE_HEIGHT);
    await windowOperation("center");
    applyStageScale();
  } catch (error) {
    console.error("window fit failed:", error);
  }
}

function introTimerFor(durationSeconds) {
  const ms = durationSeconds * 1000 + INTRO_DURATION_EXTRA_MS;
  return Math.min(INTRO_MAX_MS, Math.max(INTRO_MIN_MS, ms));
}

function runIntroSequence() {
  const { introScreen, introVideo } = elements;
  if (!introScreen || !introVideo) return Promise.resolve();

  const root = document.documentElement;
  root.classList.add("is-intro-active");
  document.body.classList.add("is-intro-active");

  return new Promise((resolve) => {
    let over = false;
    let timer = setTimeout(endIntro, INTRO_FALLBACK_MS);
    let refusedTimer = null;

    function endIntro() {
      if (over) return;
      over = true;
      clearTimeout(timer);
      clearTimeout(refusedTimer);
      introScreen.classList.add("is-exiting");
      setTimeout(async () => {
        await windowFit();
        setHidden(introScreen, true);
        root.classList.remove("is-intro-active");
        document.body.classList.remove("is-intro-active");
        resolve();
      }, INTRO_FADE_MS);
    }

    function onMetadata() {
      const duration = introVideo.duration;
      if (over || !Number.isFinite(duration) || duration <= 0) return;
      clearTimeout(timer);
      timer = setTimeout(endIntro, introTimerFor(duration));
    }

    introVideo.addEventListener("ended", endIntro, { once: true });
    introVideo.addEventListener("error", endIntro, { once: true });
    introScreen.addEventListener("pointerdown", endIntro, { once: true });

    // The video may have loaded or failed before this module ran.
    if (introVideo.error) {
      endIntro();
      return;
    }
    if (introVideo.readyState >= HTMLMediaElement.HAVE_METADATA) {
      onMetadata();
    } else {
      introVideo.addEventListener("loadedmetadata", onMetadata, { once: true });
    }

    let playing;
    try {
      playing = introVideo.play();
    } catch (error) {
      playing = Promise.reject(error);
    }
    Promise.resolve(playing).catch((error) => {
      console.warn("intro video refused to play:", error);
      if (!over) refusedTimer = setTimeout(endIntro, INTRO_REFUSED_MS);
    });
  });
}

// ---------------------------------------------------------------------------
// Server status.

function playerCount(answer) {
  const value = answer?.playersonline;
  let count = Number.NaN;
  if (typeof value === "string") count = Number.parseInt(value, 10);
  else if (typeof value === "number") count = value;
  return Number.isFinite(count) ? count : 0;
}

async function statusPoll() {
  const { serverDot, serverStatus, playersOnline } = elements;
  try {
    const answer = await loginEndpointRequest("cacheinfo");
    setText(playersOnline, `${playerCount(answer)} JOGADORES`);
    serverDot?.classList.remove("is-offline");
    setText(serverStatus, "SERVIDOR ONLINE");
  } catch (error) {
    console.warn("server status unavailable:", error);
    setText(playersOnline, "- JOGADORES");
    serverDot?.classList.add("is-offline");
    setText(serverStatus, "SERVIDOR OFFLINE");
  }
}

// ---------------------------------------------------------------------------
// News.

function renderNews() {
  const item = NEWS[newsIndex];
  setText(elements.newsCounter, `${newsIndex + 1}/${NEWS.length}`);
  setText(elements.newsTag, item.tag);
  setText(elements.newsTitle, item.title);
  setText(elements.newsBody, item.body);
  setText(elements.newsDate, item.date);
}

function stepNews(delta) {
  newsIndex = (newsIndex + delta + NEWS.length) % NEWS.length;
  renderNews();
}

// ---------------------------------------------------------------------------
// Bindings.

function bindWindowButtons() {
  const insideShell = isInsideShell();
  const bind = (button, action) => {
    if (!button) return;
    // Presses must not reach the title bar's drag region around the buttons.
    for (const type of ["pointerdown", "mousedown", "dblclick"]) {
      button.addEventListener(type, (event) => event.stopPropagation());
    }
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      action();
    });
  };
  const windowAction = (name) => () => {
    if (!insideShell) return;
    windowOperation(name).catch((error) => console.error(`window ${name} failed:`, error));
  };
  bind(elements.windowMinimize, windowAction("minimize"));
  bind(elements.windowMaximize, windowAction("toggleMaximize"));
  bind(elements.windowClose, () => closeAction());
}

function openSiteQuietly() {
  openSiteAction().catch((error) => console.error("could not open the site:", error));
}

function bindControls() {
  window.addEventListener("resize", applyStageScale);
  elements.playButton?.addEventListener("click", () => playAction());
  elements.siteButton?.addEventListener("click", openSiteQuietly);
  elements.newsPrev?.addEventListener("click", () => stepNews(-1));
  elements.newsNext?.addEventListener("click", () => stepNews(1));
  document.addEventListener("keydown", handleKeyDown);
  for (const link of elements.footerLinks) {
    link.addEventListener("click", () => {
      // Only the site has an address; the other links have none to open yet.
      if (link.dataset.footerLink === "site") openSiteQuietly();
    });
  }
}

// ---------------------------------------------------------------------------
// Start-up.

async function loadActiveConfig() {
  if (!isInsideShell()) return { ...PREVIEW_CONFIG };
  return invoke("get_launcher_config");
}

function startStatusPolling() {
  // The update flow never waits for the status server: a request has no time
  // limit, and a server that never answers must not hold the update back.
  statusPoll().finally(() => setInterval(statusPoll, STATUS_POLL_MS));
}

async function startUp() {
  applyStageScale();
  const introOver = runIntroSequence();
  bindWindowButtons();
  bindControls();
  renderNews();

  let configLoaded = false;
  try {
    activeConfig = await loadActiveConfig();
    configLoaded = true;
  } catch (error) {
    // The update commands read the same settings, so the update flow below
    // still runs and shows their error to the player.
    console.error("could not load the launcher configuration:", error);
  }
  if (configLoaded) startStatusPolling();

  await introOver;
  try {
    await runUpdateFlow();
  } catch (error) {
    console.error("update flow failed:", error);
  }
}

startUp();
