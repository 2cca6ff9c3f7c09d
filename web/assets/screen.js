// Switches screens (F1, F2, F3 and the links), takes in the stream's events (the whole snapshot
// first, then the changes) and says on the page whether it is still following the board. Board
// text only ever goes in through textContent: no markup is built from it. Every address is
// relative, so that the page works under a proxy's path prefix.
"use strict";
(function () {
  const screen = document.getElementById("screen");
  const status = document.getElementById("status");
  if (!screen) return;
  const names = ["main", "call", "node"];
  let current = screen.dataset.screen || "main";
  // What the stream has said: each screen as {rows: {row: runs}} or {fault: {code, lines}}.
  let screens = null;
  let boardStatus = "";
  let stale = false;

  // The status line: the server's word on the board, then the page's on its stream.
  const boardLine = document.createElement("span");
  const linkLine = document.createElement("span");
  linkLine.id = "link";
  if (status) {
    boardLine.textContent = status.textContent;
    status.replaceChildren(boardLine, linkLine);
  }

  function say(link, lost) {
    linkLine.textContent = link ? " \u00b7 " + link : "";
    if (status) {
      status.classList.toggle("lost", lost);
      status.classList.toggle("stale", stale && !lost);
    }
  }

  function appendRuns(fragment, runs) {
    runs.forEach(function (run) {
      const span = document.createElement("span");
      span.className = run[0];
      span.textContent = run[1];
      fragment.appendChild(span);
    });
  }

  function draw() {
    if (!screens || !screens[current]) return;
    const shown = screens[current];
    const lines = shown.fault ? shown.fault.lines : [];
    if (!shown.fault) {
      for (let row = 0; shown.rows[row]; ++row) lines.push(shown.rows[row]);
    }
    const fragment = document.createDocumentFragment();
    lines.forEach(function (runs, index) {
      if (index > 0) fragment.appendChild(document.createTextNode("\n"));
      appendRuns(fragment, runs);
    });
    screen.replaceChildren(fragment);
    screen.dataset.screen = current;
    screen.classList.toggle("fault", Boolean(shown.fault));
  }

  // The whole snapshot starts from nothing; a change replaces a screen's fault, or its rows
  // that changed.
  function apply(data, whole) {
    if (whole) screens = {};
    if (!screens) return;
    const changed = data.screens || {};
    Object.keys(changed).forEach(function (name) {
      const next = changed[name];
      const mine = screens[name];
      if (next.fault || !mine || mine.fault) {
        screens[name] = next;
      } else {
        Object.keys(next.rows).forEach(function (row) {
          mine.rows[row] = next.rows[row];
        });
      }
    });
    boardStatus = data.status;
    stale = data.stale;
    boardLine.textContent = boardStatus;
    if (whole || changed[current]) draw();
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
    history.replaceState(null, "", "?screen=" + name);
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
      if (!screens) return;  // nothing from the stream yet: let the link load the page
      event.preventDefault();
      show(link.dataset.screen);
    });
  });

  // The stream. The browser tries again by itself after a network error (and sends the last
  // event's id); after an answer other than 200 (a proxy's 502 while the server restarts, the
  // cap's 503) it gives up for good, so the page starts a new stream itself, a little later
  // each time, never more than a few seconds apart.
  const kLongestWait = 4000;
  let events = null;
  let wait = 500;
  let retry = null;
  let lostAt = null;

  function clock(date) {
    return date.toTimeString().slice(0, 8);
  }

  function lost() {
    if (!lostAt) lostAt = new Date();
    return "not following the board since " + clock(lostAt) + ": ";
  }

  function connect() {
    retry = null;
    events = new EventSource("api/v1/events");
    events.addEventListener("open", function () {
      wait = 500;
    });
    events.addEventListener("snapshot", function (event) {
      apply(JSON.parse(event.data), true);
      lostAt = null;
      say("live", false);
    });
    events.addEventListener("change", function (event) {
      apply(JSON.parse(event.data), false);
      lostAt = null;
      say("live", false);
    });
    events.addEventListener("error", function () {
      if (events.readyState !== EventSource.CLOSED) {
        say(lost() + "the connection to the server dropped; reconnecting", true);
        return;
      }
      events.close();
      say(lost() + "the stream was refused; trying again in " +
          Math.ceil(wait / 1000) + " s", true);
      retry = setTimeout(connect, wait);
      wait = Math.min(wait * 2, kLongestWait);
    });
  }
  connect();
  window.addEventListener("pagehide", function () {
    if (retry) clearTimeout(retry);
    if (events) events.close();
  });
})();
