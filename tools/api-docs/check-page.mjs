// Drives the API documentation page in headless Chromium with every address
// but the page's own server refused: lists its tags and operations, runs
// "Try it out" on GET /api/info, and keeps a screenshot.
// Usage: node check-page.mjs PAGE_URL SCREENSHOT.png   (prints one JSON object)
import puppeteer from "puppeteer-core";

const [pageUrl, screenshot] = process.argv.slice(2);
if (!pageUrl || !screenshot) {
  console.error("usage: check-page.mjs PAGE_URL SCREENSHOT.png");
  process.exit(2);
}
const origin = new URL(pageUrl).origin;
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
});
const outside = [];
try {
  const page = await browser.newPage();
  // Generous waits: the suite runs this beside many other tests on a shared machine.
  page.setDefaultTimeout(60000);
  await page.setViewport({ width: 1280, height: 1000 });
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    const url = request.url();
    if (url.startsWith(origin + "/") || url.startsWith("data:")) return request.continue();
    outside.push(url);
    return request.abort();
  });
  await page.goto(pageUrl, { waitUntil: "networkidle0" });
  await page.waitForSelector(".opblock");
  const tags = await page.$$eval(".opblock-tag", (els) => els.map((e) => e.getAttribute("data-tag")));
  const operations = await page.$$eval(".opblock", (els) =>
    els.map((e) => e.id.replace(/^operations-[^-]+-/, "")),
  );

  const info = "#operations-info-info_handler";
  await page.click(`${info} .opblock-summary`);
  await page.waitForSelector(`${info} .try-out__btn`);
  await page.click(`${info} .try-out__btn`);
  await page.waitForSelector(`${info} .execute`);
  await page.click(`${info} .execute`);
  await page.waitForSelector(`${info} .live-responses-table .response-col_status`);
  const tryItOut = await page.$eval(`${info} .live-responses-table`, (table) => ({
    status: table.querySelector("tbody .response-col_status")?.textContent.trim(),
    body: table.querySelector(".response-col_description .highlight-code pre")?.textContent,
  }));
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(JSON.stringify({ tags, operations, tryItOut, outside }));
} finally {
  await browser.close();
}
