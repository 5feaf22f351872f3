// Preloaded by the Node.js runtime launch library (--require, right after node's own name) when
// the application has a runtime.path: require() of a bare name searches those directories
// first, before the node_modules directories above the requiring file, in this thread and in
// every worker it starts. The directories come in DORX_NODE_MODULE_PATH, one per line, which is
// removed at once so that no child process inherits it; the preload's own option is removed from
// process.execArgv, so that the application and the children fork() starts see node's own.
'use strict';
{
  const Module = require('module');
  const workers = require('worker_threads');
  const key = 'DORX_NODE_MODULE_PATH';
  let dirs;
  if (workers.isMainThread) {
    dirs = (process.env[key] || '').split('\n').filter((dir) => dir !== '');
    delete process.env[key];
    workers.setEnvironmentData(key, dirs);
  } else {
    dirs = workers.getEnvironmentData(key) || [];
  }
  const at = process.execArgv.indexOf('--require');
  if (at >= 0 && process.execArgv[at + 1] === __filename) {
    process.execArgv.splice(at, 2);
  }
  if (dirs.length > 0) {
    const lookup = Module._resolveLookupPaths;
    Module._resolveLookupPaths = function resolveLookupPaths(request, parent) {
      const paths = lookup.call(this, request, parent);
      // null for a built-in; a relative name is looked up beside its parent only.
      if (paths === null || (request[0] === '.' &&
          (request.length === 1 || request[1] === '.' || request[1] === '/'))) {
        return paths;
      }
      return dirs.concat(paths);
    };
  }
}
