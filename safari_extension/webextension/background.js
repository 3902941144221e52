// Lumora's WebExtension: the browser's side of the hand-off. Every event goes
// to Lumora's native-messaging host with a snapshot of its window; the host
// decides what to send to Lumora and answers with messages for the page script
// and the state of the toolbar button and the context-menu commands.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.quenbright.lumora.extension";
const COMMANDS = {
  SendSelectedLink: {title: "Download Link with Lumora", contexts: ["link"]},
  SendMP4: {title: "Download as MP4 with Lumora", contexts: ["page", "frame", "video", "audio"]},
  SendAudio: {title: "Download Audio Only with Lumora", contexts: ["page", "frame", "video", "audio"]},
  SendMorvane: {title: "Download and Send to Morvane", contexts: ["page", "frame", "video", "audio"]},
};

// What the page script attached to the last context-menu event of each tab.
const contextInfo = new Map();
let port = null;

function host() {
  if (port === null) {
    port = api.runtime.connectNative(HOST);
    port.onMessage.addListener(onHostMessage);
    port.onDisconnect.addListener((closed) => {
      const error = closed.error ?? api.runtime.lastError;
      if (error) {
        console.warn("Lumora's host went away:", error.message);
      }
      port = null;
    });
  }
  return port;
}

function post(message) {
  try {
    host().postMessage(message);
  } catch (error) {
    console.warn("Could not reach Lumora's host:", error);
    port = null;
  }
}

async function windowSnapshot(windowId) {
  const tabs = await api.tabs.query({windowId});
  const active = tabs.find((tab) => tab.active);
  return {
    id: windowId,
    activeTab: active ? active.id : null,
    tabs: tabs.map((tab) => (typeof tab.url === "string" ? {id: tab.id, url: tab.url} : {id: tab.id})),
  };
}

async function send(kind, tab, extra = {}) {
  post({kind, ...extra, tab: tab.id, window: await windowSnapshot(tab.windowId)});
}

async function validateToolbar(windowId) {
  if (windowId !== undefined && windowId >= 0) {
    post({kind: "validateToolbarItem", window: await windowSnapshot(windowId)});
  }
}

async function onHostMessage(message) {
  switch (message.kind) {
    case "dispatchMessage":
      api.tabs.sendMessage(message.tab, {name: message.name, userInfo: message.userInfo}).catch(() => {});
      break;
    case "toolbarItemValidation": {
      const [tab] = await api.tabs.query({windowId: message.window, active: true});
      if (tab) {
        await (message.enabled ? api.action.enable(tab.id) : api.action.disable(tab.id));
        await api.action.setBadgeText({tabId: tab.id, text: message.badgeText});
      }
      break;
    }
    case "contextMenuItemValidation":
      api.contextMenus.update(message.command, {visible: !message.hidden});
      break;
    case "error":
      console.warn("Lumora's host refused a message:", message.message);
      break;
  }
}

api.runtime.onInstalled.addListener(async () => {
  // Both browsers answer with a promise when no callback is given.
  await api.contextMenus.removeAll();
  for (const [id, command] of Object.entries(COMMANDS)) {
    // Hidden until the host says otherwise, as with no settings at all.
    api.contextMenus.create({id, title: command.title, contexts: command.contexts,
                             visible: id === "SendSelectedLink"});
  }
});

api.action.onClicked.addListener(async (tab) => {
  post({kind: "toolbarItemClicked", window: await windowSnapshot(tab.windowId)});
});

api.contextMenus.onClicked.addListener(async (info, tab) => {
  if (!tab || !(info.menuItemId in COMMANDS)) {
    return;
  }
  const userInfo = {...(contextInfo.get(tab.id) ?? {})};
  if (info.menuItemId === "SendSelectedLink" && typeof userInfo.selectedLink !== "string" && info.linkUrl) {
    userInfo.selectedLink = info.linkUrl;
  }
  await send("contextMenuItemSelected", tab, {command: info.menuItemId, userInfo});
});

api.runtime.onMessage.addListener((message, sender) => {
  const tab = sender.tab;
  if (!tab || typeof message !== "object" || message === null) {
    return;
  }
  if (message.name === "contextMenuEvent") {
    contextInfo.set(tab.id, message.userInfo ?? {});
    for (const command of Object.keys(COMMANDS)) {
      send("validateContextMenuItem", tab, {command, userInfo: message.userInfo ?? {}});
    }
  } else if (message.name === "ZROpenCurrentSite" || message.name === "ZROpenAllSites") {
    send("message", tab, {name: message.name, userInfo: message.userInfo ?? {}});
  }
});

api.tabs.onActivated.addListener(({windowId}) => validateToolbar(windowId));
api.tabs.onUpdated.addListener((tabId, change, tab) => {
  if (change.url !== undefined || change.status === "complete") {
    validateToolbar(tab.windowId);
  }
});
api.tabs.onRemoved.addListener((tabId) => contextInfo.delete(tabId));
