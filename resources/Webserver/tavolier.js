// Web client of the Tavolier server: status, search, wishes, the player's
// lists and its buttons. The browser's own Basic login guards every request;
// each request is one POST of a small JSON object.
"use strict";

const POLL_MS = 2000;
const JINGLES = 6;
const state = { permission: {}, playlistid: null, nextfid: "", busy: false, tab: "search" };

const $ = (id) => document.getElementById(id);

function can(name) {
  return state.permission.all === 1 || state.permission[name] === 1;
}

async function send(body) {
  const reply = await fetch("/api", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    credentials: "same-origin",
    cache: "no-store",
    body: JSON.stringify(body),
  });
  if (!reply.ok) throw new Error("HTTP " + reply.status);
  const data = await reply.json();
  showStatus(data);
  return data;
}

function notice(text) {
  const box = $("notice");
  box.textContent = text || "";
  box.hidden = !text;
}

function coverUrl(image) {
  return image && /\.(jpe?g|png|gif)$/i.test(image) ? "/vimages/" + encodeURIComponent(image).replace(/%2F/g, "/") : "";
}

function showStatus(data) {
  state.permission = data.permission || {};
  state.nextfid = data.nextfid || "";
  const playing = data.playerplay && data.playerplay.trim() !== "" && data.playerplay.trim() !== "0";
  $("state").textContent = playing ? "On Air" : "Gestoppt";
  $("state").classList.toggle("playing", playing);
  $("title").textContent = data.titel || "–";
  $("artist").textContent = data.interpret || "";
  const percent = Math.max(0, Math.min(100, Number(data.percent) || 0));
  $("bar").style.width = percent + "%";
  document.querySelector(".progress").setAttribute("aria-valuenow", String(percent));
  $("position").textContent = formatMs(Number(data.position) || 0);
  $("remaining").textContent = data.time || "";
  notice(data.nofreeconnection === "1" ? "Der Server nimmt gerade keine weiteren Geräte an." : "");
  applyPermissions();
  if (data.playlistid !== undefined && data.playlistid !== state.playlistid) {
    const first = state.playlistid === null;
    state.playlistid = data.playlistid;
    if (!first) refreshLists();
  }
}

function formatMs(ms) {
  const s = Math.floor(ms / 1000);
  return String(Math.floor(s / 60)).padStart(2, "0") + ":" + String(s % 60).padStart(2, "0");
}

function applyPermissions() {
  let any = false;
  document.querySelectorAll("[data-permission]").forEach((el) => {
    const allowed = can(el.dataset.permission);
    el.hidden = !allowed;
    if (allowed && el.closest("#controls")) any = true;
  });
  $("controls").hidden = !any;
  if (state.tab === "playlist" && !can("showplaylist")) selectTab("search");
}

function trackItem(row, actions) {
  const li = document.createElement("li");
  const cover = coverUrl(row.image);
  if (cover) {
    const img = document.createElement("img");
    img.className = "cover";
    img.loading = "lazy";
    img.alt = "";
    img.src = cover;
    li.append(img);
  }
  const info = document.createElement("div");
  info.className = "info";
  const t = document.createElement("div");
  t.className = "t";
  t.textContent = row.titel || "";
  const a = document.createElement("div");
  a.className = "a";
  a.textContent = [row.interpret, row.album, row.jahr].filter((x) => x && String(x).trim()).join(" · ");
  info.append(t, a);
  const len = document.createElement("span");
  len.className = "len";
  len.textContent = row.time || row.dtime || "";
  const buttons = document.createElement("div");
  buttons.className = "actions";
  for (const [label, handler] of actions) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.addEventListener("click", () => run(b, handler));
    buttons.append(b);
  }
  li.append(info, len, buttons);
  return li;
}

function fill(listId, rows, actionsFor, emptyText) {
  const list = $(listId);
  list.replaceChildren();
  if (!rows || rows.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = emptyText;
    list.append(li);
    return;
  }
  for (const row of rows) {
    const li = trackItem(row, actionsFor(row));
    if (row.fid && row.fid === state.nextfid) li.classList.add("next");
    list.append(li);
  }
}

async function run(button, handler) {
  button.disabled = true;
  try {
    await handler();
  } catch (e) {
    notice("Fehler: " + e.message);
  } finally {
    button.disabled = false;
  }
}

function searchActions(row) {
  const actions = [["Wünschen", async () => {
    await send({ command: "login", subcommand: "toplaylist", fid: String(row.fid) });
    notice("");
    loadList("wishlist");
  }]];
  if (can("play")) {
    actions.push(["Als Nächstes", () => send({ command: "play", subcommand: "playnext", fid: String(row.fid) })]);
    actions.push(["Jetzt", () => send({ command: "play", subcommand: "playnow", fid: String(row.fid) })]);
  }
  return actions;
}

const lists = {
  player: ["currentplayer", "playerList", "Der Player spielt gerade nichts."],
  playlist: ["currentplaylist", "playlistList", "Keine Playlist spielt."],
  wishlist: ["wishlist", "wishList", "Die Wunschliste ist leer."],
};

async function loadList(name) {
  if (name === "playlist" && !can("showplaylist")) return;
  const [command, listId, empty] = lists[name];
  const data = await send({ command });
  fill(listId, data.table, () => [], empty);
}

function refreshLists() {
  for (const name of Object.keys(lists)) loadList(name).catch(() => {});
}

function selectTab(name) {
  state.tab = name;
  document.querySelectorAll("[role=tab]").forEach((b) => b.setAttribute("aria-selected", String(b.dataset.tab === name)));
  document.querySelectorAll(".page").forEach((p) => { p.hidden = p.id !== "page-" + name; });
  if (lists[name]) loadList(name).catch((e) => notice("Fehler: " + e.message));
}

async function poll() {
  if (!state.busy) {
    state.busy = true;
    try {
      await send({ command: "status" });
    } catch (e) {
      // The next poll tries again.
    } finally {
      state.busy = false;
    }
  }
  setTimeout(poll, POLL_MS);
}

function setup() {
  for (let n = 1; n <= JINGLES; n++) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = "Jingle " + n;
    b.id = "btnJingle" + n;
    b.addEventListener("click", () => run(b, () => send({ command: "jingle", param: String(n) })));
    $("jingles").append(b);
  }
  document.querySelectorAll("#controls button[data-command]").forEach((b) => {
    b.addEventListener("click", () => run(b, () => send({ command: b.dataset.command })));
  });
  document.querySelectorAll("[role=tab]").forEach((b) => b.addEventListener("click", () => selectTab(b.dataset.tab)));
  $("searchForm").addEventListener("submit", (e) => {
    e.preventDefault();
    const text = $("searchText").value.trim();
    if (!text) return;
    const button = e.target.querySelector("button");
    run(button, async () => {
      const data = await send({ command: "suche", param: text });
      fill("searchResults", data.table, searchActions, "Nichts gefunden.");
    });
  });
  poll();
}

setup();
