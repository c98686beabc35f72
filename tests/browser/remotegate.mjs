// Drives Debian's chromium through the web client of a running Tavolier
// server, as the guest and as admin, on a phone and a desktop screen.
// Environment: TVL_URL (http://127.0.0.1:port), TVL_ADMIN_PASSWORD,
// TVL_PROFILE (a fresh folder for browser profiles), TVL_SHOTS (folder for
// screenshots), CHROMIUM (default /usr/bin/chromium). The fixture is the one
// RemotegateBrowserTest.cpp builds: the player plays "Waterloo", next comes
// "99 Luftballons"; the wish list holds "Westerland"; "Stille" has no length.
// To stop and start the server, or to have slow readers of a large picture
// held while the player goes on to "Westerland" and then let them go, the
// script prints "need: stop", "need: start", "need: hold" or "need: release"
// and waits for a line on its input.
// Prints one line per step; any failure ends with exit code 1.
import { chromium } from "playwright-core";
import { createInterface } from "node:readline";

const env = process.env;
const url = env.TVL_URL;
const shots = env.TVL_SHOTS;
const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };

// Each step with the seconds since the start, so a slow run shows where
// its time went.
const started = Date.now();
const seconds = () => ((Date.now() - started) / 1000).toFixed(1) + " s";
const step = (text) => console.log("step: " + text + " (" + seconds() + ")");
function check(ok, text) {
  if (!ok) throw new Error("check failed: " + text);
}

const input = createInterface({ input: process.stdin });
const lines = input[Symbol.asyncIterator]();
async function ask(what) {
  console.log("need: " + what);
  const answer = await lines.next();
  check(!answer.done && answer.value.trim() === "ok", what + " answered " + JSON.stringify(answer.value));
}

// Every wait ends as soon as what it waits for is there; the time allowed
// is what a slow, loaded machine needs, and the whole run is bounded only
// to end a run that hangs.
const WAIT_MS = 60000;
const timer = setTimeout(() => {
  console.error("browser test took too long (" + seconds() + ")");
  process.exit(1);
}, 480000);

let profiles = 0;
const contexts = [];
async function open(user, password, viewport) {
  const context = await chromium.launchPersistentContext(env.TVL_PROFILE + "/" + ++profiles, {
    executablePath: env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    viewport,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    httpCredentials: { username: user, password, origin: url },
    timeout: 2 * WAIT_MS,
  });
  contexts.push(context);
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(WAIT_MS);
  // Only the server on loopback: anything else is refused.
  await page.route("**/*", (route) => {
    const target = new URL(route.request().url());
    return target.hostname === "127.0.0.1" ? route.continue() : route.abort();
  });
  return page;
}

async function client(page, title) {
  await page.goto(url + "/index.html");
  await page.waitForFunction((t) => document.getElementById("title").textContent === t, title);
}

// The feedback box shows the text of the action just taken.
async function expectFeedback(page, press, text) {
  await page.evaluate(() => { document.getElementById("feedback").textContent = ""; });
  await press();
  await page.waitForFunction((t) => {
    const box = document.getElementById("feedback");
    return !box.hidden && box.textContent === t;
  }, text, { timeout: WAIT_MS }).catch(async () => {
    const shown = await page.locator("#feedback").textContent();
    throw new Error(`feedback "${text}" expected, shown "${shown}"`);
  });
  step("feedback: " + text);
}

// Every shown element lies inside the viewport's width, and the page does
// not scroll sideways.
async function expectNothingWider(page, where) {
  const wide = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const out = [];
    for (const el of document.querySelectorAll("body *")) {
      if (!el.checkVisibility()) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && (r.left < -0.5 || r.right > width + 0.5))
        out.push(`${el.tagName}#${el.id}.${el.className} ${Math.round(r.left)}..${Math.round(r.right)}`);
    }
    if (document.documentElement.scrollWidth > width) out.push("page scrolls sideways: " + document.documentElement.scrollWidth);
    return out;
  });
  check(wide.length === 0, where + ": wider than the phone: " + wide.join(", "));
  step("nothing wider than the viewport: " + where);
}

function row(page, list, title) {
  return page.locator(`#${list} li`, { has: page.locator(".t", { hasText: title }) });
}

async function shot(page, name, keepFeedback) {
  if (!keepFeedback) await page.evaluate(() => { const f = document.getElementById("feedback"); if (f) f.hidden = true; });
  await page.screenshot({ path: `${shots}/web-${name}.png`, fullPage: false });
  step("screenshot web-" + name + ".png");
}

async function playerRows(page) {
  await page.click("[data-tab=player]");
  await page.locator("#playerList li.current").waitFor();
  return page.evaluate(() =>
    [...document.querySelectorAll("#playerList li")].map((li) => ({
      label: li.querySelector(".badge") ? li.querySelector(".badge").textContent : "",
      title: li.querySelector(".t").textContent,
    })));
}

try {
  // The guest on a phone: no player control, wishes with their answers.
  {
    const page = await open("guest", "lobby", PHONE);
    await client(page, "Waterloo");
    step("guest sees the status");
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll("#controls, #controls *, [data-permission]")]
        .filter((el) => el.checkVisibility()).map((el) => el.id || el.textContent));
    check(shown.length === 0, "guest sees controls: " + shown.join(", "));
    check(await page.locator("#tabPlaylist").isHidden(), "guest sees the Playlist tab");
    step("guest sees no player control and no Playlist tab");

    await page.fill("#searchText", "e");
    await expectFeedback(page, () => page.click("#searchForm button[type=submit]"), "4 Treffer");
    const westerland = row(page, "searchResults", "Westerland");
    check(await westerland.getByRole("button").count() === 1, "guest gets more than the wish button");
    check((await westerland.locator(".a").textContent()) === "Die Ärzte · Das ist nicht die ganze Wahrheit · 1988",
      "artist · album · year: " + (await westerland.locator(".a").textContent()));
    check(await westerland.locator(".len").isVisible() && (await westerland.locator(".len").textContent()) === "03:00",
      "duration shown");
    const cut = await page.evaluate(() => [...document.querySelectorAll("#searchResults .a")]
      .filter((a) => a.scrollWidth > a.clientWidth).map((a) => a.textContent));
    check(cut.length === 0, "search lines cut off: " + cut.join(", "));
    await expectNothingWider(page, "guest search");
    await shot(page, "phone-guest-search");

    await expectFeedback(page, () => row(page, "searchResults", "99 Luftballons").getByRole("button", { name: "Wünschen" }).click(),
      "Wunsch angenommen");
    await shot(page, "phone-wish-feedback", true);
    await expectFeedback(page, () => westerland.getByRole("button", { name: "Wünschen" }).click(),
      "schon auf der Wunschliste");
    await expectFeedback(page, () => row(page, "searchResults", "Stille").getByRole("button", { name: "Wünschen" }).click(),
      "nicht möglich");
    // A search text longer than the server takes from a guest: the page
    // says it is too long, and the server is not taken for gone.
    await page.fill("#searchText", "e".repeat(17 * 1024));
    await expectFeedback(page, () => page.click("#searchForm button[type=submit]"), "nicht möglich: der Text ist zu lang");
    check(await page.locator("#offline").isHidden(), "a search text too long shows the offline banner");
    step("a search text over 16 KiB is too long, and the server is not offline");
    await page.fill("#searchText", "e");

    const rows = await playerRows(page);
    check(JSON.stringify(rows) === JSON.stringify([
      { label: "läuft", title: "Waterloo" }, { label: "als Nächstes", title: "99 Luftballons" }]),
      "player rows: " + JSON.stringify(rows));
    step("player lists Waterloo läuft and 99 Luftballons als Nächstes, each once");
    await expectNothingWider(page, "guest player");
    await shot(page, "phone-player");

    await page.click("[data-tab=wishlist]");
    await row(page, "wishList", "99 Luftballons").waitFor();
    await shot(page, "phone-wishlist");

    // Refused while the page is open (as when the operator changed the
    // password): the banner offers the login again and polling stops.
    await page.route("**/api", (route) => route.fulfill({ status: 403, contentType: "text/html", body: "" }));
    await page.locator("#refused").waitFor({ state: "visible", timeout: WAIT_MS });
    await page.unroute("**/api");
    await page.getByRole("link", { name: "Neu anmelden" }).click();
    await page.waitForFunction(() => document.getElementById("refused") && document.getElementById("refused").hidden &&
      document.getElementById("title").textContent === "Waterloo");
    step("a refusal shows the banner, its link logs in again");
  }

  // Admin on a phone: every control, each with its answer; the tabs fit.
  {
    const page = await open("admin", env.TVL_ADMIN_PASSWORD, PHONE);
    await client(page, "Waterloo");
    const tabs = await page.evaluate(() => [...document.querySelectorAll("[role=tab]")].map((t) => {
      const r = t.getBoundingClientRect();
      return { text: t.textContent, visible: t.checkVisibility(), inside: r.left >= 0 && r.right <= document.documentElement.clientWidth };
    }));
    check(tabs.every((t) => t.visible && t.inside), "tabs on the phone: " + JSON.stringify(tabs));
    step("all four tabs inside the phone's width");
    await expectNothingWider(page, "admin controls");
    await shot(page, "phone-admin");

    const controls = [
      ["#btnPlay", "Play/Stop gesendet"], ["#btnStop", "Stop gesendet"], ["#btnMix", "Mix gesendet"],
      ["#btnTalkover", "Talkover gesendet"], ["#btnJingle1", "Jingle 1 gesendet"], ["#btnJingle6", "Jingle 6 gesendet"],
      ["#btnJingleStopAll", "Jingles gestoppt"],
    ];
    for (const [id, text] of controls) await expectFeedback(page, () => page.click(id), text);

    await page.fill("#searchText", "Westerland");
    await expectFeedback(page, () => page.click("#searchForm button[type=submit]"), "1 Treffer");
    const hit = row(page, "searchResults", "Westerland");
    await expectFeedback(page, () => hit.getByRole("button", { name: "Als Nächstes" }).click(), "als Nächstes gesendet");
    await expectFeedback(page, () => hit.getByRole("button", { name: "Jetzt" }).click(), "Jetzt spielen gesendet");
    await expectFeedback(page, () => page.fill("#searchText", "zzz").then(() => page.click("#searchForm button[type=submit]")),
      "nichts gefunden");
    await page.fill("#searchText", "e");
    await expectFeedback(page, () => page.click("#searchForm button[type=submit]"), "4 Treffer");
    await expectNothingWider(page, "admin search");
    await shot(page, "phone-admin-search");
    // Admin wishes straight into the playing playlist.
    await expectFeedback(page, () => row(page, "searchResults", "Westerland").getByRole("button", { name: "Wünschen" }).click(),
      "Wunsch angenommen");
    await page.click("[data-tab=playlist]");
    await row(page, "playlistList", "Westerland").waitFor();
    step("admin's wish is in the playlist");
    await expectNothingWider(page, "admin playlist");
    await shot(page, "phone-playlist");

    // The server stops: the banner says so with the time of the last good
    // status, and goes when the server is back.
    await page.click("[data-tab=player]");
    await ask("stop");
    await page.locator("#offline").waitFor({ state: "visible", timeout: WAIT_MS });
    const banner = await page.locator("#offline").textContent();
    check(/^keine Verbindung – letzter Stand \d\d:\d\d:\d\d$/.test(banner), "banner: " + banner);
    check((await page.locator("#state").textContent()) !== "On Air", "a stopped server still shows On Air");
    step("banner while stopped: " + banner);
    await expectFeedback(page, () => page.click("#btnMix"), "nicht möglich: keine Verbindung");
    await expectNothingWider(page, "offline");
    await shot(page, "phone-offline");
    await ask("start");
    await page.locator("#offline").waitFor({ state: "hidden", timeout: WAIT_MS });
    await page.waitForFunction(() => document.getElementById("state").textContent === "On Air");
    step("banner gone when the server is back");

    // Slow readers of a large picture, more than there are slots, held from
    // ten loopback addresses while the player goes on to another track: the
    // client's polls are answered beside them and show it, and a fresh load
    // gets the client.
    await ask("hold");
    await page.waitForFunction(() => document.getElementById("title").textContent === "Westerland");
    check(await page.locator("#offline").isHidden(), "no banner while slow readers are held");
    step("client follows the player while slow readers are held");
    const fresh = await page.context().newPage();
    fresh.setDefaultTimeout(WAIT_MS);
    const loaded = await fresh.goto(url + "/index.html");
    check(loaded.status() === 200, "fresh load while slow readers are held: " + loaded.status());
    await fresh.waitForFunction(() => document.getElementById("title") &&
      document.getElementById("title").textContent === "Westerland");
    step("fresh load while slow readers are held");
    await ask("release");
    await page.waitForFunction(() => document.getElementById("title").textContent === "Waterloo");
    await fresh.close();
  }

  // Desktop: header, buttons, tabs and lists in one column.
  {
    const page = await open("admin", env.TVL_ADMIN_PASSWORD, DESKTOP);
    await client(page, "Waterloo");
    await page.fill("#searchText", "e");
    await expectFeedback(page, () => page.click("#searchForm button[type=submit]"), "4 Treffer");
    const edges = await page.evaluate(() => ["#now", "#controls", ".tabs", "main"].map((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return [s, Math.round(r.left), Math.round(r.right)];
    }));
    check(edges.every((e) => e[1] === edges[0][1] && e[2] === edges[0][2]), "column edges: " + JSON.stringify(edges));
    step("one column: " + JSON.stringify(edges[0]));
    await shot(page, "desktop-search");
    await playerRows(page);
    await shot(page, "desktop-player");
  }

  // A wrong password: the refusal page asks again and lets the right one in.
  {
    const page = await open("guest", "wrong", PHONE);
    const refused = await page.goto(url + "/index.html");
    check(refused.status() === 403, "wrong password answered " + refused.status());
    await page.getByRole("textbox", { name: "Benutzername" }).waitFor();
    await shot(page, "phone-login-again");
    await page.fill("#u", "guest");
    await page.fill("#p", "nope");
    await page.click("button");
    await page.waitForFunction(() => document.getElementById("m").textContent.startsWith("Anmeldung abgelehnt"));
    step("refusal page refuses a wrong password again");
    await page.fill("#p", "lobby");
    await page.click("button");
    await page.waitForFunction(() => document.getElementById("title") &&
      document.getElementById("title").textContent === "Waterloo");
    await page.reload();
    await page.waitForFunction(() => document.getElementById("title").textContent === "Waterloo");
    step("logged in again after a wrong password");
  }

  for (const c of contexts) await c.close();
  clearTimeout(timer);
  console.log("done");
  process.exit(0);
} catch (e) {
  console.error(String(e && e.stack ? e.stack : e));
  for (const c of contexts) await c.close().catch(() => {});
  process.exit(1);
}
