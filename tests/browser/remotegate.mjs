// Drives Debian's chromium through the web client of a running Tavolier
// server: log in, read the status, search, wish a track, press Mix.
// Environment: TVL_URL (http://127.0.0.1:port), TVL_USER, TVL_PASSWORD,
// TVL_PROFILE (a fresh folder), CHROMIUM (default /usr/bin/chromium),
// TVL_EXPECT_TITLE, TVL_SEARCH, TVL_WISH_TITLE, TVL_WISH_TAB. Prints one line per step;
// any failure ends with exit code 1.
import { chromium } from "playwright-core";

const env = process.env;
const url = env.TVL_URL;
const step = (text) => console.log("step: " + text);

const timer = setTimeout(() => {
  console.error("browser test took too long");
  process.exit(1);
}, 90000);

let context;
try {
  context = await chromium.launchPersistentContext(env.TVL_PROFILE, {
    executablePath: env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    httpCredentials: { username: env.TVL_USER, password: env.TVL_PASSWORD, origin: url },
    timeout: 30000,
  });
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(15000);
  // Only the server on loopback: anything else is refused.
  await page.route("**/*", (route) => {
    const target = new URL(route.request().url());
    return target.hostname === "127.0.0.1" ? route.continue() : route.abort();
  });

  await page.goto(url + "/index.html");
  step("logged in");
  await page.waitForFunction((t) => document.getElementById("title").textContent === t, env.TVL_EXPECT_TITLE);
  step("status shows " + env.TVL_EXPECT_TITLE);
  await page.locator("#btnMix").waitFor({ state: "visible" });
  step("player buttons shown");

  await page.fill("#searchText", env.TVL_SEARCH);
  await page.click("#searchForm button[type=submit]");
  const hit = page.locator("#searchResults li", { hasText: env.TVL_WISH_TITLE });
  await hit.waitFor();
  step("search found " + env.TVL_WISH_TITLE);
  await hit.getByRole("button", { name: "Wünschen" }).click();
  // A user with every right wishes into the playing playlist, others into
  // the wish list.
  const tab = env.TVL_WISH_TAB || "wishlist";
  await page.click(`[data-tab=${tab}]`);
  await page.locator(`#page-${tab} li`, { hasText: env.TVL_WISH_TITLE }).waitFor();
  step(tab + " holds " + env.TVL_WISH_TITLE);

  await page.click("#btnMix");
  step("pressed mix");
  await context.close();
  clearTimeout(timer);
  console.log("done");
} catch (e) {
  console.error(String(e && e.stack ? e.stack : e));
  if (context) await context.close().catch(() => {});
  process.exit(1);
}
