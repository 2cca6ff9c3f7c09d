// Switches screens (F1, F2, F3 and the links) and puts each pushed snapshot on the page. Board
// text only ever goes in through textContent: no markup is built from it.
"use strict";
(function () {
  const screen = document.getElementById("screen");
  const status = document.getElementById("status");
  if (!screen) return;
  const names = ["main", "call", "node"];
  let current = screen.dataset.screen || "main";
  let last = null;

  function draw() {
    if (!last) return;
    const rows = last.screens[current];
    const fragment = document.createDocumentFragment();
    rows.forEach(function (runs, index) {
      if (index > 0) fragment.appendChild(document.createTextNode("\n"));
      runs.forEach(function (run) {
        const span = document.createElement("span");
        span.className = run[0];
        span.textContent = run[1];
        fragment.appendChild(span);
      });
    });
    screen.replaceChildren(fragment);
    screen.dataset.screen = current;
    screen.classList.toggle("fault", last.fault);
    if (status) status.textContent = last.status;
  }

  function show(name) {
    current = name;
    document.querySelectorAll("nav a").forEach(function (link) {
      if (link.dataset.screen === name) {
        link.setAttribute("aria-current", "page");
        if (link.dataset.title) document.title = link.dataset.title;
      } else {
        link.removeAttribute("aria-current");
      }
    });
    history.replaceState(null, "", "/?screen=" + name);
    draw();
  }

  document.addEventListener("keydown", function (event) {
    const index = ["F1", "F2", "F3"].indexOf(event.key);
    if (index < 0) return;
    event.preventDefault();
    show(names[index]);
  });
  document.querySelectorAll("nav a").forEach(function (link) {
    link.addEventListener("click", function (event) {
      if (!last) return;  // no snapshot here yet: let the link load the page
      event.preventDefault();
      show(link.dataset.screen);
    });
  });

  const events = new EventSource("/api/v1/events");
  events.addEventListener("snapshot", function (event) {
    last = JSON.parse(event.data);
    draw();
  });
})();
