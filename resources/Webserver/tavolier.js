// Web client of the Tavolier server: status, search, wishes, the player's
// lists and its buttons. The browser's own Basic login guards every request;
// each request is one POST of a small JSON object. Every action ends in a
// short text for the user; a server that does not answer shows a banner
// until it answers again.
"use strict";

const POLL_MS = 2000;
// A reply that takes longer counts as no answer.
const TIMEOUT_MS = 4000;
const FEEDBACK_MS = 4000;
const JINGLES = 6;
// The row the server adds for the next track from the library; it repeats
// the next playlist entry when there is one.
const LIBRARY_NEXT_SID = "99999";

const state = {
  permission: {},
  playlistid: null,
  titel: "",
  interpret: "",
  nextfid: "",
  busy: false,
  tab: "search",
  offline: false,
  refused: false,
  lastGood: null,
};

const $ = (id) => document.getElementById(id);

// No answer, a timeout or a server error: the server is out of reach.
class Unreachable extends Error {}
// 401 or 403: the login was refused.
class Refused extends Error {}
// 413: the server is there, but what was sent (a search text) is too long.
class TooLong extends Error {}

function can(name) {
  return state.permission.all === 1 || state.permission[name] === 1;
}

async function send(body) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), TIMEOUT_MS);
  let data;
  try {
    const reply = await fetch("/api", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      credentials: "same-origin",
      cache: "no-store",
      body: JSON.stringify(body),
      signal: abort.signal,
    });
    if (reply.status === 401 || reply.status === 403) throw new Refused("HTTP " + reply.status);
    if (reply.status === 413) throw new TooLong("HTTP 413");
    if (!reply.ok) throw new Unreachable("HTTP " + reply.status);
    data = await reply.json();
  } catch (e) {
    if (e instanceof Refused) {
      showRefused();
      throw e;
    }
    if (e instanceof TooLong) {
      showOnline();
      throw e;
    }
    showOffline();
    throw e instanceof Unreachable ? e : new Unreachable(String(e && e.message));
  } finally {
    clearTimeout(timer);
  }
  showOnline();
  showStatus(data);
  return data;
}

function clock(date) {
  return [date.getHours(), date.getMinutes(), date.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

function showOffline() {
  const first = !state.offline;
  state.offline = true;
  $("offline").textContent = "keine Verbindung – letzter Stand " + (state.lastGood ? clock(state.lastGood) : "unbekannt");
  $("offline").hidden = false;
  $("now").classList.add("stale");
  $("state").textContent = "keine Verbindung";
  $("state").classList.remove("playing");
  if (first) $("bar").style.transition = "none";
}

function showOnline() {
  state.lastGood = new Date();
  if (!state.offline) return;
  state.offline = false;
  $("offline").hidden = true;
  $("now").classList.remove("stale");
  $("bar").style.transition = "";
  // What changed meanwhile is not known: the open list is read again.
  if (lists[state.tab]) setTimeout(() => loadList(state.tab).catch(() => {}), 0);
}

function showRefused() {
  state.refused = true;
  $("refused").hidden = false;
}

function notice(text) {
  $("notice").textContent = text || "";
  $("notice").hidden = !text;
}

let feedbackTimer = 0;
function feedback(text, kind) {
  const box = $("feedback");
  box.textContent = text;
  box.className = "feedback " + (kind || "ok");
  box.hidden = false;
  clearTimeout(feedbackTimer);
  feedbackTimer = setTimeout(() => { box.hidden = true; }, FEEDBACK_MS);
}

function coverUrl(image) {
  return image && /\.(jpe?g|png|gif)$/i.test(image) ? "/vimages/" + encodeURIComponent(image).replace(/%2F/g, "/") : "";
}

function text(value) {
  return value === null || value === undefined ? "" : String(value).trim();
}

function showStatus(data) {
  state.permission = data.permission || {};
  const titel = text(data.titel);
  const interpret = text(data.interpret);
  const nextfid = text(data.nextfid);
  const trackChanged = titel !== state.titel || interpret !== state.interpret || nextfid !== state.nextfid;
  state.titel = titel;
  state.interpret = interpret;
  state.nextfid = nextfid;
  const playing = text(data.playerplay) !== "" && text(data.playerplay) !== "0";
  $("state").textContent = playing ? "On Air" : "Gestoppt";
  $("state").classList.toggle("playing", playing);
  $("title").textContent = titel || "–";
  $("artist").textContent = interpret;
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
  } else if (trackChanged && state.tab === "player") {
    loadList("player").catch(() => {});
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

function button(label, done) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.addEventListener("click", () => act(b, done));
  return b;
}

function trackItem(row, actions, badge) {
  const li = document.createElement("li");
  const cover = document.createElement("div");
  cover.className = "cover";
  const url = coverUrl(row.image);
  if (url) {
    const img = document.createElement("img");
    img.loading = "lazy";
    img.alt = "";
    img.src = url;
    img.addEventListener("error", () => img.remove());
    cover.append(img);
  }
  const info = document.createElement("div");
  info.className = "info";
  if (badge) {
    const b = document.createElement("span");
    b.className = "badge " + badge.kind;
    b.textContent = badge.label;
    info.append(b);
    li.classList.add(badge.kind);
  }
  const t = document.createElement("div");
  t.className = "t";
  t.textContent = text(row.titel);
  const a = document.createElement("div");
  a.className = "a";
  a.textContent = [row.interpret, row.album, row.jahr].map(text).filter((x) => x).join(" · ");
  info.append(t, a);
  const len = document.createElement("span");
  len.className = "len";
  len.textContent = text(row.time || row.dtime);
  const buttons = document.createElement("div");
  buttons.className = "actions";
  for (const action of actions) buttons.append(action);
  li.append(cover, info, len, buttons);
  return li;
}

function fill(listId, items, emptyText) {
  const list = $(listId);
  list.replaceChildren();
  if (items.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = emptyText;
    list.append(li);
    return;
  }
  list.append(...items);
}

function fillTracks(listId, rows, actionsFor, emptyText) {
  fill(listId, (rows || []).map((row) => trackItem(row, actionsFor(row))), emptyText);
}

// Runs an action and shows what came of it. done() answers [text, kind].
async function act(b, done) {
  b.disabled = true;
  try {
    const [message, kind] = await done();
    feedback(message, kind);
  } catch (e) {
    feedback(
      e instanceof Refused
        ? "nicht möglich: Anmeldung abgelehnt"
        : e instanceof TooLong
          ? "nicht möglich: der Text ist zu lang"
          : "nicht möglich: keine Verbindung",
      "error",
    );
  } finally {
    b.disabled = false;
  }
}

const NO_ROOM = ["nicht möglich: der Server nimmt keine weiteren Geräte an", "error"];

// A command the server carries out only with the permission of the same
// name; it answers without a sign when it refuses, so the permissions of
// the reply tell.
async function command(body, permission, done) {
  const data = await send(body);
  if (data.nofreeconnection === "1") return NO_ROOM;
  if (!can(permission)) return ["nicht erlaubt", "error"];
  return [done, "ok"];
}

// The reply to a wish looks the same whatever became of it; the list the
// wish goes to, read before and after, tells. A user with every right
// wishes into the playing playlist, where a track may stand more than once.
async function wish(fid) {
  const intoPlaylist = can("all");
  const listCommand = intoPlaylist ? "currentplaylist" : "wishlist";
  const count = (data) => (data.table || []).filter((r) => text(r.fid) === fid).length;
  const before = await send({ command: listCommand });
  if (before.nofreeconnection === "1") return NO_ROOM;
  const reply = await send({ command: "login", subcommand: "toplaylist", fid });
  if (reply.nofreeconnection === "1") return NO_ROOM;
  const after = await send({ command: listCommand });
  showList(intoPlaylist ? "playlist" : "wishlist", after);
  if (count(after) > count(before)) return ["Wunsch angenommen", "ok"];
  if (!intoPlaylist && count(before) > 0) return ["schon auf der Wunschliste", "warn"];
  return ["nicht möglich", "error"];
}

function searchActions(row) {
  const fid = text(row.fid);
  const actions = [button("Wünschen", () => wish(fid))];
  if (can("play")) {
    actions.push(button("Als Nächstes", () =>
      command({ command: "play", subcommand: "playnext", fid }, "play", "als Nächstes gesendet")));
    actions.push(button("Jetzt", () =>
      command({ command: "play", subcommand: "playnow", fid }, "play", "Jetzt spielen gesendet")));
  }
  return actions;
}

// The player's rows: the current track and the next one, each once. The
// server may list the next track twice (as a playlist entry and from the
// library); the current one is the row showing the status's title.
function nowAndNext(rows) {
  const isNext = (r) => state.nextfid !== "" && text(r.fid) === state.nextfid;
  const shows = (r) => text(r.titel) === state.titel && text(r.interpret) === state.interpret;
  const own = rows.filter((r) => text(r.sid) !== LIBRARY_NEXT_SID);
  const now = own.find(shows) || own.find((r) => !isNext(r)) || (own.length > 1 ? own[0] : null);
  const next = rows.filter((r) => r !== now).find(isNext) || null;
  return { now, next };
}

function showPlayer(data) {
  const { now, next } = nowAndNext(data.table || []);
  const items = [];
  if (now) items.push(trackItem(now, [], { kind: "current", label: "läuft" }));
  if (next) items.push(trackItem(next, [], { kind: "next", label: "als Nächstes" }));
  fill("playerList", items, "Der Player spielt gerade nichts.");
}

const lists = {
  player: { command: "currentplayer", show: showPlayer },
  playlist: { command: "currentplaylist", list: "playlistList", empty: "Keine Playlist spielt." },
  wishlist: { command: "wishlist", list: "wishList", empty: "Die Wunschliste ist leer." },
};

function showList(name, data) {
  const l = lists[name];
  if (l.show) l.show(data);
  else fillTracks(l.list, data.table, () => [], l.empty);
}

async function loadList(name) {
  if (name === "playlist" && !can("showplaylist")) return;
  showList(name, await send({ command: lists[name].command }));
}

function refreshLists() {
  for (const name of Object.keys(lists)) loadList(name).catch(() => {});
}

function selectTab(name) {
  state.tab = name;
  document.querySelectorAll("[role=tab]").forEach((b) => b.setAttribute("aria-selected", String(b.dataset.tab === name)));
  document.querySelectorAll(".page").forEach((p) => { p.hidden = p.id !== "page-" + name; });
  if (lists[name]) loadList(name).catch(() => {});
}

async function poll() {
  if (state.refused) return; // the user logs in again through the banner
  if (!state.busy) {
    state.busy = true;
    try {
      await send({ command: "status" });
    } catch (e) {
      // The banner says so; the next poll tries again.
    } finally {
      state.busy = false;
    }
  }
  setTimeout(poll, POLL_MS);
}

async function search(text) {
  const data = await send({ command: "suche", param: text });
  if (data.nofreeconnection === "1") return NO_ROOM;
  const rows = data.table || [];
  fillTracks("searchResults", rows, searchActions, "Nichts gefunden.");
  return rows.length ? [rows.length + " Treffer", "ok"] : ["nichts gefunden", "warn"];
}

function setup() {
  for (let n = 1; n <= JINGLES; n++) {
    const b = button("Jingle " + n, () => command({ command: "jingle", param: String(n) }, "jingle", "Jingle " + n + " gesendet"));
    b.id = "btnJingle" + n;
    $("jingles").append(b);
  }
  document.querySelectorAll("#controls > button[data-command]").forEach((b) => {
    b.addEventListener("click", () => act(b, () => command({ command: b.dataset.command }, b.dataset.permission, b.dataset.done)));
  });
  document.querySelectorAll("[role=tab]").forEach((b) => b.addEventListener("click", () => selectTab(b.dataset.tab)));
  $("searchForm").addEventListener("submit", (e) => {
    e.preventDefault();
    const words = $("searchText").value.trim();
    if (words) act(e.target.querySelector("button"), () => search(words));
  });
  poll();
}

setup();
