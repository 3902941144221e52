// Runs the WebExtension's scripts in Node.js over a recording stand-in for
// the browser's API and checks what they send: node webextension_test.js DIR
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const folder = process.argv[2];
const source = (name) => fs.readFileSync(path.join(folder, name), "utf8");

function event() {
  const listeners = [];
  return {addListener: (fn) => listeners.push(fn), fire: (...args) => listeners.map((fn) => fn(...args))};
}

// Objects made inside the script's context have that context's prototypes.
const same = (actual, expected, message) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, message);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function pageScript() {
  const sent = [];
  const onMessage = event();
  const documentListeners = {};
  const document = {
    cookie: "sid=1; theme=dark",
    addEventListener: (type, fn) => (documentListeners[type] = fn),
  };
  class Element {
    constructor(link) { this.link = link; }
    closest(selector) { return selector === "a[href]" && this.link ? {href: this.link} : null; }
  }
  const chrome = {runtime: {sendMessage: (message) => (sent.push(message), Promise.resolve()), onMessage}};
  vm.runInNewContext(source("page.js"), {chrome, document, Element});

  onMessage.fire({name: "resubmit", userInfo: {uuid: "UUID-1"}});
  same(sent.pop(), {name: "ZROpenCurrentSite", userInfo: {uuid: "UUID-1", cookies: "sid=1; theme=dark"}});
  onMessage.fire({name: "resubmit", userInfo: {}});
  onMessage.fire({name: "other"});
  assert.equal(sent.length, 0, "only a resubmit with a uuid is answered");

  documentListeners.contextmenu({target: new Element("https://example.com/v?a=1&b=2")});
  same(sent.pop(), {name: "contextMenuEvent",
                                userInfo: {cookies: "sid=1; theme=dark", selectedLink: "https://example.com/v?a=1&b=2"}});
  documentListeners.contextmenu({target: new Element(null)});
  same(sent.pop(), {name: "contextMenuEvent", userInfo: {cookies: "sid=1; theme=dark"}});
}

async function backgroundScript() {
  const posted = [];
  const port = {postMessage: (message) => posted.push(message), onMessage: event(), onDisconnect: event()};
  const tabs = [{id: 3, windowId: 1, active: false, url: "https://a.example/"},
                {id: 4, windowId: 1, active: true, url: "https://b.example/?x=1#y"},
                {id: 5, windowId: 1, active: false}];
  const calls = [];
  const record = (name) => (...args) => (calls.push([name, ...args]), Promise.resolve());
  const api = {
    runtime: {connectNative: (name) => (calls.push(["connectNative", name]), port), onInstalled: event(),
              onMessage: event(), lastError: undefined},
    tabs: {query: async (filter) => tabs.filter((tab) => (filter.windowId === undefined || tab.windowId === filter.windowId) &&
                                                       (filter.active === undefined || tab.active === filter.active)),
           sendMessage: record("sendMessage"), onActivated: event(), onUpdated: event(), onRemoved: event()},
    action: {onClicked: event(), enable: record("enable"), disable: record("disable"), setBadgeText: record("setBadgeText")},
    contextMenus: {removeAll: record("removeAll"), create: record("create"), update: record("update"), onClicked: event()},
  };
  vm.runInNewContext(source("background.js"), {chrome: api, console});

  api.runtime.onInstalled.fire();
  await settle();
  const created = calls.filter((call) => call[0] === "create").map((call) => [call[1].id, call[1].visible]);
  same(created, [["SendSelectedLink", true], ["SendMP4", false], ["SendAudio", false], ["SendMorvane", false]]);

  const snapshot = {id: 1, activeTab: 4, tabs: [{id: 3, url: "https://a.example/"}, {id: 4, url: "https://b.example/?x=1#y"},
                                                {id: 5}]};
  api.action.onClicked.fire(tabs[1]);
  await settle();
  same(calls.find((call) => call[0] === "connectNative"), ["connectNative", "com.quenbright.lumora.extension"]);
  same(posted.pop(), {kind: "toolbarItemClicked", window: snapshot});

  // The host's resubmit goes to the tab's page script; its answer goes back with the tab.
  port.onMessage.fire({kind: "dispatchMessage", tab: 4, name: "resubmit", userInfo: {uuid: "U"}});
  await settle();
  same(calls.find((call) => call[0] === "sendMessage"), ["sendMessage", 4, {name: "resubmit", userInfo: {uuid: "U"}}]);
  api.runtime.onMessage.fire({name: "ZROpenCurrentSite", userInfo: {uuid: "U", cookies: "c=1"}}, {tab: tabs[1]});
  await settle();
  same(posted.pop(), {kind: "message", name: "ZROpenCurrentSite", userInfo: {uuid: "U", cookies: "c=1"},
                                  tab: 4, window: snapshot});

  // A context menu: the page script's information is kept for the click, and each command is validated.
  api.runtime.onMessage.fire({name: "contextMenuEvent", userInfo: {cookies: "c=2"}}, {tab: tabs[1]});
  await settle();
  same(posted.splice(0).map((message) => [message.kind, message.command]),
                   [["validateContextMenuItem", "SendSelectedLink"], ["validateContextMenuItem", "SendMP4"],
                    ["validateContextMenuItem", "SendAudio"], ["validateContextMenuItem", "SendMorvane"]]);
  port.onMessage.fire({kind: "contextMenuItemValidation", command: "SendMP4", tab: 4, hidden: false});
  same(calls.find((call) => call[0] === "update"), ["update", "SendMP4", {visible: true}]);
  api.contextMenus.onClicked.fire({menuItemId: "SendSelectedLink", linkUrl: "https://c.example/?p=1&q=2"}, tabs[1]);
  await settle();
  same(posted.pop(), {kind: "contextMenuItemSelected", command: "SendSelectedLink",
                                  userInfo: {cookies: "c=2", selectedLink: "https://c.example/?p=1&q=2"},
                                  tab: 4, window: snapshot});
  api.runtime.onMessage.fire({name: "somethingElse"}, {tab: tabs[1]});
  await settle();
  assert.equal(posted.length, 0, "other page messages stay in the browser");

  // The toolbar button follows the host's validation.
  port.onMessage.fire({kind: "toolbarItemValidation", window: 1, enabled: false, badgeText: ""});
  await settle();
  same(calls.find((call) => call[0] === "disable"), ["disable", 4]);
}

(async () => {
  await pageScript();
  await backgroundScript();
  console.log("webextension ok");
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
