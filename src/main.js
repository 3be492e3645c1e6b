// The bridge is reached through the shell's page-global API object. This
// application does not offer that object to its pages, so the read below throws
// and nothing after it runs; where the object exists, every button works.
const { invoke } = window.__VESSA__.core;
const { WebviewWindow } = window.__VESSA__.webviewWindow;

const DEFAULT_BROWSER_URL = "https://example.org/";
const DEFAULT_DOWNLOAD_URL = "https://downloads.example.net/releases/installer.dmg";
const DEFAULT_WINDOW_URL = "https://example.com/";

let inputEl;
let resultEl;

function fieldText() {
  return inputEl.value;
}

function showResult(answer) {
  console.log("result", answer);
  resultEl.textContent = answer;
}

async function openUrl(e) {
  e.preventDefault();
  console.log("open url");
  const value = fieldText();
  await invoke("open_url", { url: value || DEFAULT_BROWSER_URL });
}

function openUrlNew(e) {
  e.preventDefault();
  console.log("open url new");
  const value = fieldText();
  const webview = new WebviewWindow("my-label", {
    url: value || DEFAULT_WINDOW_URL,
    center: true,
    width: 800,
    height: 400,
    focus: true,
    title: "Quillon Window",
  });
  webview.once("vessa://created", () => {
    console.log("new webview created");
  });
  webview.once("vessa://error", (error) => {
    console.log("new webview error", error);
  });
}

async function runCommand(e) {
  e.preventDefault();
  console.log("run command");
  const value = fieldText();
  const answer = await invoke("run_command", { command: value || "node -v" });
  showResult(answer);
}

async function downloadFile(e) {
  e.preventDefault();
  console.log("download file");
  const value = fieldText();
  const answer = await invoke("download_file", {
    url: value || DEFAULT_DOWNLOAD_URL,
    savePath: "",
    fileId: "1111",
  });
  showResult(answer);
}

async function getExeDir(e) {
  e.preventDefault();
  console.log("get exe dir");
  const answer = await invoke("get_exe_dir");
  showResult(answer);
}

async function getEnvVar(e) {
  e.preventDefault();
  console.log("get env var");
  const value = fieldText();
  const answer = await invoke("get_env_var", { name: value || "PATH" });
  showResult(answer);
}

async function findPort(e) {
  e.preventDefault();
  console.log("find port");
  const answer = await invoke("find_port");
  showResult(answer);
}

// Failed commands are deliberately left unhandled: the result line keeps its
// previous text and the rejection surfaces in the console.
window.addEventListener("DOMContentLoaded", () => {
  inputEl = document.querySelector("#inputValue");
  resultEl = document.querySelector("#result");

  const handlers = {
    openUrl,
    openUrlNew,
    runCommand,
    downloadFile,
    getExeDir,
    getEnvVar,
    findPort,
  };
  for (const [id, handler] of Object.entries(handlers)) {
    document.querySelector(`#${id}`).addEventListener("click", handler);
  }
});
