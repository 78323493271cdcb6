// The page with the keyboard alone, in the real window: every sheet and dialog
// gives focus back to the control that opened it, the header's tabs answer the
// arrow keys, and Escape closes the guide even from inside its frame.

import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { answerFileDialog, makePicture, makeVideo } from "./lib/desktop.mjs";
import { settledCheck, waitForStatuses } from "./lib/page.mjs";
import { desktop } from "./lib/session.mjs";

const key = {
  Tab: "\uE004",
  Enter: "\uE007",
  Shift: "\uE008",
  Escape: "\uE00C",
  End: "\uE010",
  Home: "\uE011",
  ArrowLeft: "\uE012",
  ArrowRight: "\uE014",
};

// Presses keys one after another as a user types them; an array is a chord.
async function keys(s, ...presses) {
  const actions = [];
  for (const p of presses) {
    const chord = Array.isArray(p) ? p : [p];
    for (const k of chord) actions.push({ type: "keyDown", value: key[k] });
    for (const k of chord.toReversed()) actions.push({ type: "keyUp", value: key[k] });
  }
  await s.perform([{ type: "key", id: "keyboard", actions }]);
  await s.releaseActions();
}

// The element with focus as a user would name it: its role or tag, its name, and
// whether it lies in an open dialog or sheet.
const focused = (s) =>
  s.execute(`const e = document.activeElement;
    if (!e || e === document.body) return { role: "body", name: "" };
    const role = e.getAttribute("role") ?? e.tagName.toLowerCase();
    const name = e.getAttribute("aria-label") ?? (role === "list" || role === "tabpanel" ? "" : e.textContent.trim());
    return { role, name, selected: e.getAttribute("aria-selected"), inDialog: !!e.closest("[role=dialog]") };`);

async function waitForFocus(s, expected, what) {
  let last;
  for (let i = 0; i < 50; i++) {
    last = await focused(s);
    if (Object.entries(expected).every(([k, v]) => last[k] === v)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what}: focus is on ${JSON.stringify(last)}, not ${JSON.stringify(expected)}`);
}

// Tab (or Shift+Tab) until the focused element matches; a user reaches it in a few presses.
async function tabTo(s, expected, { back = false, most = 40 } = {}) {
  for (let i = 0; i < most; i++) {
    await keys(s, back ? ["Shift", "Tab"] : "Tab");
    const now = await focused(s);
    if (Object.entries(expected).every(([k, v]) => now[k] === v)) return;
  }
  assert.fail(`${JSON.stringify(expected)} is not reached with ${most} presses of ${back ? "Shift+" : ""}Tab`);
}

const dialogOpen = `return !!document.querySelector("[role=dialog]") && ${settledCheck}`;
const dialogClosed = `return !document.querySelector("[role=dialog], [data-slot=sheet-overlay], [data-slot=dialog-overlay]")`;
const shownPanel = `return document.querySelector("[role=tabpanel]:not([hidden])")?.getAttribute("aria-labelledby") ===
  document.querySelector("[role=tab][aria-selected=true]")?.id && document.querySelector("[role=tab][aria-selected=true]").textContent`;

test("add, protect, History, Compare, Guide and Settings with the keyboard alone; focus comes back to each opener", async (t) => {
  const d = desktop(t);
  const picture = makePicture(path.join(d.home, "Documents", "keys.png"));
  const s = await d.start();

  // the tab list is the first stop; the panel, then its first control, follow
  await keys(s, "Tab");
  await waitForFocus(s, { role: "tab", name: "Protect", selected: "true" }, "first Tab");
  await tabTo(s, { name: "Choose files" });
  await keys(s, "Enter");
  await answerFileDialog(picture);
  await waitForStatuses(s, ["ready"]);

  // the options sheet: Escape gives focus back to its button
  await tabTo(s, { name: "Protect 1 file" });
  await keys(s, "Enter");
  await s.waitFor(dialogOpen);
  await waitForFocus(s, { inDialog: true }, "the sheet opened");
  await keys(s, "Escape");
  await s.waitFor(dialogClosed);
  await waitForFocus(s, { role: "button", name: "Protect 1 file" }, "the sheet closed by Escape");

  // protecting disables that button, so focus goes to the list of files
  await keys(s, "Enter");
  await s.waitFor(dialogOpen);
  await tabTo(s, { name: "Protect 1 files", inDialog: true });
  await keys(s, "Enter");
  await s.waitFor(dialogClosed);
  await waitForFocus(s, { role: "list" }, "the sheet closed by Protect");
  await waitForStatuses(s, ["done"]);

  // the row's Compare: the viewer closes with Escape onto it
  await keys(s, "Tab");
  await waitForFocus(s, { role: "button", name: "Compare" }, "Tab from the list");
  await keys(s, "Enter");
  await s.waitFor(dialogOpen);
  await keys(s, "Escape");
  await s.waitFor(dialogClosed);
  await waitForFocus(s, { role: "button", name: "Compare", inDialog: false }, "the viewer closed by Escape");

  // back to the tab list; the arrow key selects History and shows its panel
  await tabTo(s, { role: "tab" }, { back: true });
  await waitForFocus(s, { name: "Protect", selected: "true" }, "the tab list");
  await keys(s, "ArrowRight");
  await waitForFocus(s, { role: "tab", name: "History (1)", selected: "true" }, "ArrowRight");
  assert.equal(await s.waitFor(shownPanel), "History (1)");

  // the card's Compare: the viewer closes with its close button onto it
  await tabTo(s, { role: "button", name: "Compare" });
  await keys(s, "Enter");
  await s.waitFor(dialogOpen);
  await tabTo(s, { name: "Close", inDialog: true });
  await keys(s, "Enter");
  await s.waitFor(dialogClosed);
  await waitForFocus(s, { role: "button", name: "Compare", inDialog: false }, "the viewer closed by its button");
  assert.ok(await s.execute(`return !!document.activeElement.closest("section[aria-label=History]")`), "the card's Compare");

  // the guide: focus moves into its frame, and Escape there closes it
  await tabTo(s, { role: "tab" }, { back: true });
  await keys(s, "ArrowRight");
  await waitForFocus(s, { role: "tab", name: "Guide", selected: "true" }, "ArrowRight");
  await tabTo(s, { name: "Full guide with every intensity" });
  await keys(s, "Enter");
  await s.waitFor(dialogOpen);
  await s.waitFor(`const f = document.querySelector("[role=dialog] iframe");
    return document.activeElement === f && f.contentDocument?.readyState === "complete" && f.contentDocument.title !== ""`);
  await keys(s, "Escape");
  await s.waitFor(dialogClosed);
  await waitForFocus(s, { role: "button", name: "Full guide with every intensity" }, "the guide closed by Escape");

  // End selects the last tab; the theme is chosen with the arrow keys
  await tabTo(s, { role: "tab" }, { back: true });
  await keys(s, "End");
  await waitForFocus(s, { role: "tab", name: "Settings", selected: "true" }, "End");
  assert.equal(await s.waitFor(shownPanel), "Settings");
  await tabTo(s, { role: "radio", name: "" });
  await keys(s, "ArrowRight");
  await s.waitFor(`return localStorage.getItem("theme") === "light" && !document.documentElement.classList.contains("dark")`);
  await tabTo(s, { role: "tab" }, { back: true });
  await keys(s, "Home");
  await waitForFocus(s, { role: "tab", name: "Protect", selected: "true" }, "Home");
});

test("the region dialog gives focus back to its row's button, and the guide closes with Escape on its notices page", async (t) => {
  const d = desktop(t);
  const video = makeVideo(path.join(d.home, "Documents", "clip.mp4"));
  const s = await d.start();

  await tabTo(s, { name: "Choose files" });
  await keys(s, "Enter");
  await answerFileDialog(video);
  await waitForStatuses(s, ["ready"]);
  for (const close of ["Escape", "button"]) {
    await tabTo(s, { name: "Mark text" });
    await keys(s, "Enter");
    await s.waitFor(dialogOpen);
    await waitForFocus(s, { inDialog: true }, "the region dialog opened");
    if (close === "Escape") await keys(s, "Escape");
    else {
      await tabTo(s, { name: "Close", inDialog: true });
      await keys(s, "Enter");
    }
    await s.waitFor(dialogClosed);
    await waitForFocus(s, { role: "button", name: "Mark text", inDialog: false }, `the region dialog closed by ${close}`);
  }

  // a page the frame followed to still hears Escape
  await tabTo(s, { role: "tab" }, { back: true });
  await keys(s, "End", "ArrowLeft");
  await waitForFocus(s, { role: "tab", name: "Guide", selected: "true" }, "End, ArrowLeft");
  await tabTo(s, { name: "Full guide with every intensity" });
  await keys(s, "Enter");
  await s.waitFor(`const f = document.querySelector("[role=dialog] iframe"); return f?.contentDocument?.readyState === "complete" && f.contentDocument.title !== ""`);
  await s.execute(`const f = document.querySelector("[role=dialog] iframe");
    f.contentDocument.querySelector("a[href='/third-party.html']").click(); return true;`);
  await s.waitFor(`const f = document.querySelector("[role=dialog] iframe");
    return f.contentDocument?.location.pathname === "/third-party.html" && f.contentDocument.readyState === "complete"`);
  await s.execute(`const f = document.querySelector("[role=dialog] iframe"); f.focus(); f.contentDocument.querySelector("a").focus(); return true;`);
  await keys(s, "Escape");
  await s.waitFor(dialogClosed);
  await waitForFocus(s, { role: "button", name: "Full guide with every intensity" }, "the notices page closed by Escape");
});
