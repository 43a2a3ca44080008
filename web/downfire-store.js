// What the page keeps in the browser: localStorage where the browser gives it (none in a
// sandboxed frame or with site data blocked; every call then fails softly and says why), the
// high-score table as base64 with its check, and the lock the page's tabs share while a game puts
// its entry into the table (the Web Locks API, or a lock record in localStorage that the tabs
// watch where there is none).
'use strict';

window.DownfireStore = (() => {
  const TABLE = 'downfire/HIGHSCOR.E';
  const DAMAGED = 'downfire/HIGHSCOR.E.damaged';
  const LOCK = 'downfire/HIGHSCOR.E.lock';
  const RECORD = 35;  // a name of 30 characters after its length byte, then the score

  let local = null;
  let blocked = '';  // why there is no storage, '' when there is
  try {
    local = window.localStorage;
    local.getItem(TABLE);
  } catch (e) {
    local = null;
    blocked = e.message || String(e);
  }

  const get = key => {
    if (!local) return null;
    try { return local.getItem(key); } catch (e) { return null; }
  };
  // '' when kept, otherwise why not.
  const set = (key, value) => {
    if (!local) return blocked;
    try {
      local.setItem(key, value);
      return '';
    } catch (e) {
      return e.name === 'QuotaExceededError' ? 'the storage is full' : (e.message || String(e));
    }
  };
  const remove = key => {
    try { if (local) local.removeItem(key); } catch (e) { /* nothing to take away */ }
  };

  const toBase64 = bytes => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const fromBase64 = text => Uint8Array.from(atob(text), c => c.charCodeAt(0));

  // Why `bytes` are no table a game writes ('' when they are one): 12 records, or 13 when the
  // first game put its entry in front of an empty table; no name longer than its 30 characters.
  function tableFault(bytes) {
    if (bytes.length !== 12 * RECORD && bytes.length !== 13 * RECORD)
      return `${bytes.length} bytes where a table has 420 or 455`;
    for (let i = 0; i < bytes.length; i += RECORD)
      if (bytes[i] > 30) return `entry ${i / RECORD + 1} has a name of ${bytes[i]} characters`;
    return '';
  }

  // The tabs' copy of the table is kept twice: in IndexedDB, whose transactions every tab sees
  // in order (a localStorage write may reach another tab only after that tab has taken the lock),
  // and in localStorage, whose events tell the other tabs at once. IndexedDB's copy is the one
  // read; localStorage's stands in where there is none.
  let db = null;
  function openDb() {
    if (!db) {
      db = new Promise(resolve => {
        try {
          const r = indexedDB.open('downfire', 1);
          r.onupgradeneeded = () => r.result.createObjectStore('files');
          r.onsuccess = () => resolve(r.result);
          r.onerror = r.onblocked = () => resolve(null);
        } catch (e) {
          resolve(null);
        }
      });
    }
    return db;
  }
  // One request in a transaction of its own: its result once committed, or undefined with the
  // reason in `failed` when it could not be made.
  let failed = '';
  async function inDb(mode, request) {
    const d = local && await openDb();
    if (!d) return undefined;
    return new Promise(resolve => {
      try {
        const tx = d.transaction('files', mode);
        const r = request(tx.objectStore('files'));
        tx.oncomplete = () => resolve(r.result === undefined ? null : r.result);
        tx.onerror = tx.onabort = () => {
          failed = tx.error ? tx.error.message : 'the database refused it';
          resolve(undefined);
        };
      } catch (e) {
        failed = e.name === 'QuotaExceededError' ? 'the storage is full' : (e.message || String(e));
        resolve(undefined);
      }
    });
  }

  // The stored table: null when there is none, { bytes } when it is good, { damaged, bytes }
  // when it is not a table (bytes: what was stored, to be downloaded).
  async function loadTable() {
    const kept = await inDb('readonly', s => s.get('HIGHSCOR.E'));
    let bytes;
    if (kept instanceof Uint8Array) {
      bytes = kept;
    } else {
      const text = get(TABLE);
      if (text === null) return null;
      try {
        bytes = fromBase64(text);
      } catch (e) {
        return { damaged: 'it is not base64', bytes: new TextEncoder().encode(text) };
      }
    }
    const fault = tableFault(bytes);
    return fault ? { damaged: fault, bytes } : { bytes };
  }
  // '' when the table is kept, otherwise why not.
  async function keepTable(bytes) {
    failed = '';
    const inDatabase = await inDb('readwrite', s => s.put(bytes, 'HIGHSCOR.E')) !== undefined;
    const why = set(TABLE, toBase64(bytes));
    if (inDatabase) return '';
    return why || failed;
  }
  // A damaged table is set aside (once) before a game's table takes its place.
  function setAsideDamaged(bytes) {
    if (get(DAMAGED) === null) set(DAMAGED, toBase64(bytes));
  }

  const sleep = ms => new Promise(r => setTimeout(r, ms));
  const me = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const lockRecord = () => {
    try { return JSON.parse(get(LOCK)); } catch (e) { return null; }
  };

  // Without Web Locks: a record { owner, until } in localStorage. A tab writes its own when there
  // is none (or the holder's is stale), waits a moment for a tab that wrote at the same time, and
  // holds the lock when its record is still the one stored.
  async function recordLock(critical) {
    for (;;) {
      const held = lockRecord();
      if (!held || held.until < Date.now()) {
        set(LOCK, JSON.stringify({ owner: me, until: Date.now() + 15000 }));
        await sleep(80);
        const now = lockRecord();
        if (now && now.owner === me) break;
      } else {
        await sleep(50);
      }
    }
    try {
      return await critical();
    } finally {
      const now = lockRecord();
      if (now && now.owner === me) remove(LOCK);
    }
  }

  // Runs critical() (a promise) while this tab holds the lock on the table.
  function withTableLock(critical) {
    if (!local) return critical();  // no storage: no other tab shares this one's table
    if (!navigator.locks || !navigator.locks.request) return recordLock(critical);
    let granted = false;
    return navigator.locks.request(LOCK, () => { granted = true; return critical(); })
      .catch(e => { if (granted) throw e; return recordLock(critical); });
  }

  return {
    TABLE, blocked, get, set, remove, toBase64, fromBase64, tableFault, loadTable, keepTable,
    setAsideDamaged, withTableLock, hasLocks: !!(navigator.locks && navigator.locks.request),
  };
})();
