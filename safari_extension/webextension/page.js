// Lumora's page script: answers the host's "resubmit" with the page's cookies,
// tells the extension what a context menu was opened on, and sends the page
// (Alt+Shift+L) or every tab of the window (Alt+Shift+A) on a key press.
"use strict";

(() => {
  const api = globalThis.browser ?? globalThis.chrome;

  const send = (name, userInfo) => {
    api.runtime.sendMessage({name, userInfo}).catch?.(() => {});
  };

  document.addEventListener("contextmenu", (event) => {
    const userInfo = {cookies: document.cookie};
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (link) {
      userInfo.selectedLink = link.href;
    }
    send("contextMenuEvent", userInfo);
  }, true);

  document.addEventListener("keydown", (event) => {
    if (!event.altKey || !event.shiftKey || event.ctrlKey || event.metaKey) {
      return;
    }
    if (event.code === "KeyL") {
      send("ZROpenCurrentSite", {cookies: document.cookie});
    } else if (event.code === "KeyA") {
      send("ZROpenAllSites", {cookies: document.cookie});
    }
  });

  api.runtime.onMessage.addListener((message) => {
    if (message && message.name === "resubmit" && typeof message.userInfo?.uuid === "string") {
      send("ZROpenCurrentSite", {uuid: message.userInfo.uuid, cookies: document.cookie});
    }
  });
})();
