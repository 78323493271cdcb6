// Reading and pressing the page as a user sees it: buttons by their text or
// accessible name, the rows of the Protect list, and what the page reported.

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// True once nothing on the page is still moving: every finite animation has
// ended. A running job's progress bar is left out: it slides on with every
// progress line, and on a slow machine those come faster than its slide ends.
export const settledCheck = `document.getAnimations().every((a) => a.playState !== "running" ||
  a.effect?.getTiming().iterations === Infinity || !!a.effect?.target?.closest?.("[data-slot=progress]"))`;
export const settled = `return ${settledCheck}`;

// The element reference of the first button whose text or aria-label is `name`,
// inside `scope` (a CSS selector) when given.
export async function findButton(session, name, scope = "body") {
  const found = await session.execute(
    `const root = document.querySelector(arguments[1]);
     if (!root) return null;
     const name = (b) => b.getAttribute("aria-label") ?? (b.labels?.[0] ?? b).textContent.trim();
     const button = [...root.querySelectorAll("button, [role=button], [role=tab], [role=checkbox], [role=radio]")]
       .find((b) => name(b) === arguments[0]);
     button?.scrollIntoView({ block: "center" });
     return button ?? null;`,
    [name, scope],
  );
  if (found === null) throw new Error(`no button "${name}" in ${scope}`);
  return found[ELEMENT];
}

// A real click (hit-tested by the driver) on a button.
export async function press(session, name, scope) {
  await session.click(await findButton(session, name, scope));
}

export async function waitForButton(session, name, scope = "body", timeout = 20000) {
  await session.waitFor(
    `const root = document.querySelector(arguments[1]);
     return !!root && [...root.querySelectorAll("button, [role=button]")]
       .some((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === arguments[0] && !b.disabled);`,
    { args: [name, scope], timeout },
  );
}

// The rows of the Files list: name, pill and sub-line.
export function rows(session) {
  return session.execute(
    `return [...document.querySelectorAll("section[aria-label=Files] [role=listitem]")].map((li) => ({
       name: li.querySelector(".truncate").textContent,
       detail: li.querySelectorAll(".truncate")[1].textContent,
       pill: li.querySelector("[data-status]").textContent,
       status: li.querySelector("[data-status]").dataset.status,
     }));`,
  );
}

export async function waitForStatuses(session, statuses, timeout = 60000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = (await rows(session)).map((r) => r.status);
    if (JSON.stringify(last) === JSON.stringify(statuses)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`rows are ${JSON.stringify(last)}, not ${JSON.stringify(statuses)}`);
}

// From now on, the page keeps every state the list passes through (each a list
// of "name:status:pill") and every policy violation.
export function watchPage(session) {
  return session.execute(`
    window.__states = [];
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(e.violatedDirective + " " + e.blockedURI));
    const record = () => {
      const state = [...document.querySelectorAll("section[aria-label=Files] [role=listitem]")].map((li) =>
        li.querySelector(".truncate").textContent + ":" + li.querySelector("[data-status]").dataset.status + ":" +
        li.querySelector("[data-status]").textContent);
      const text = JSON.stringify(state);
      if (window.__states.length === 0 || JSON.stringify(window.__states.at(-1)) !== text) window.__states.push(state);
    };
    new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    record();
    return true;`);
}

export const states = (session) => session.execute("return window.__states");
export const violations = (session) => session.execute("return window.__violations");
export const toasts = (session) =>
  session.execute(`return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent)`);
