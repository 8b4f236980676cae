// The manifests of deploy/k8s pass the offline checks, and each kind of fault
// that a hand edit makes in them is caught, with the object and the place;
// their kustomization, rendered by kubectl, is the same deployment, and sets
// the image and the pod count everywhere from one place each.
//   QUENDA_MANIFESTS=DIR QUENDA_KUBECTL=KUBECTL node --test manifests.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseAllDocuments } from "yaml";
import { checkObjects, loadManifests } from "./manifests.mjs";

const dir = process.env.QUENDA_MANIFESTS;
assert.ok(dir, "QUENDA_MANIFESTS names the directory of the manifests");
const kubectl = process.env.QUENDA_KUBECTL;
assert.ok(kubectl, "QUENDA_KUBECTL names the kubectl that renders the kustomization");
const kustomization = "kustomization.yaml";
const files = readdirSync(dir).filter((f) => f.endsWith(".yaml") && f !== kustomization)
  .map((f) => join(dir, f));
const checker = fileURLToPath(new URL("./manifests.mjs", import.meta.url));

function deployment() {
  const { objects, errors } = loadManifests(files);
  assert.deepEqual(errors, []);
  return objects;
}
const find = (objects, kind, name) =>
  objects.find((o) => o.obj.kind === kind && o.obj.metadata.name === name).obj;
const users = (objects) => find(objects, "Job", "quenda-users");
const gather = (objects) => find(objects, "Job", "quenda-gather");
const settings = (objects) => find(objects, "ConfigMap", "quenda-settings");
const claim = (objects) => find(objects, "PersistentVolumeClaim", "quenda-shared");
const container = (job) => job.spec.template.spec.containers[0];

test("the deployment is valid and holds every piece", () => {
  const objects = deployment();
  assert.deepEqual(checkObjects(objects), []);
  assert.deepEqual(
    objects.map((o) => `${o.obj.kind}/${o.obj.metadata.name}`).sort(),
    ["ConfigMap/quenda-settings", "ConfigMap/quenda-workspace", "Job/quenda-gather",
      "Job/quenda-users", "PersistentVolumeClaim/quenda-shared", "Pod/quenda-results"]);
});

// Each fault, and the words that must name it.
const breakages = [
  ["a count written as a word", (o) => { users(o).spec.parallelism = "four"; },
    /Job quenda-users: \/spec\/parallelism must be integer/],
  ["a pod without containers", (o) => { delete users(o).spec.template.spec.containers; },
    /Job quenda-users: \/spec\/template\/spec must have required property containers/],
  ["a misspelt completion mode", (o) => { users(o).spec.completionMode = "indexed"; },
    /\/spec\/completionMode must be equal to one of the allowed values \(Indexed, NonIndexed\)/],
  ["an unquoted number in a ConfigMap", (o) => { settings(o).data.QUENDA_PODS = 4; },
    /ConfigMap quenda-settings: \/data\/QUENDA_PODS must be string/],
  ["a size that is no quantity", (o) => { claim(o).spec.resources.requests.storage = "1 GB"; },
    /PersistentVolumeClaim quenda-shared: \/spec\/resources\/requests\/storage must match format "quantity"/],
  ["an API version that does not exist", (o) => { gather(o).apiVersion = "batch/v2"; },
    /no Kubernetes schema here for apiVersion batch\/v2 kind Job/],
  ["a name with capitals", (o) => { gather(o).metadata.name = "Quenda-Gather"; },
    /Job Quenda-Gather: metadata.name must be lower-case/],
  ["storage that one node at a time can mount", (o) => { claim(o).spec.accessModes = ["ReadWriteOnce"]; },
    /PersistentVolumeClaim quenda-shared: every pod mounts it at once, so its accessModes must hold ReadWriteMany/],
  ["fewer pods at once than in all", (o) => { users(o).spec.parallelism = 3; },
    /parallelism \(3\) must equal completions \(4\)/],
  ["more pods than the gather waits for", (o) => { users(o).spec.completions = users(o).spec.parallelism = 5; },
    /QUENDA_PODS is 4, but the users Job has 5 completions/],
  ["a claim that no manifest defines", (o) => {
    find(o, "Pod", "quenda-results").spec.volumes[0].persistentVolumeClaim.claimName = "quenda-share";
  }, /Pod quenda-results: volume shared is claim quenda-share, which no manifest defines/],
  ["the gather looking elsewhere than the users wrote", (o) => {
    container(gather(o)).env.find((e) => e.name === "QUENDA_SHARED").value = "/results";
  }, /QUENDA_SHARED is \/results, but no persistentVolumeClaim volume is mounted there/],
  ["a gather that waits past its Job's deadline", (o) => { settings(o).data.QUENDA_GATHER_TIMEOUT = "30000"; },
    /QUENDA_GATHER_TIMEOUT \(30000\) must be less than activeDeadlineSeconds \(28800\)/],
  ["iterations set for one Job only", (o) => {
    container(gather(o)).env.push({ name: "QUENDA_ITERATIONS", value: "3" });
  }, /QUENDA_ITERATIONS is [35], but .* has [35]: users and gather must agree/],
];

for (const [what, breakIt, named] of breakages) {
  test(`caught: ${what}`, () => {
    const objects = deployment();
    breakIt(objects);
    const faults = checkObjects(objects);
    assert.ok(faults.some((f) => named.test(f)), `expected ${named} among:\n${faults.join("\n")}`);
  });
}

test("the command line fails on a broken file and names it", () => {
  const scratch = mkdtempSync(join(tmpdir(), "quenda-manifests-"));
  try {
    const run = (name, text) => {
      const broken = join(scratch, name);
      writeFileSync(broken, text);
      const others = files.filter((f) => !f.endsWith(name));
      return spawnSync(process.execPath, [checker, ...others, broken], { encoding: "utf8" });
    };
    const usersText = readFileSync(join(dir, "users-job.yaml"), "utf8");
    const wordCount = run("users-job.yaml", usersText.replace("parallelism: 4", "parallelism: four"));
    assert.equal(wordCount.status, 1, wordCount.stderr);
    assert.match(wordCount.stderr, /users-job\.yaml: document 1: Job quenda-users: \/spec\/parallelism must be integer/);

    const twice = run("users-job.yaml", usersText.replace("parallelism: 4", "parallelism: 4\n  parallelism: 4"));
    assert.equal(twice.status, 1, twice.stderr);
    assert.match(twice.stderr, /users-job\.yaml: document 1: .*Map keys must be unique/);

    const intact = run("users-job.yaml", usersText);
    assert.equal(intact.status, 0, intact.stderr);
    assert.match(intact.stdout, /6 objects .* valid/);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});

// The objects that `kubectl kustomize` makes of a directory.
function rendered(directory) {
  const run = spawnSync(kubectl, ["kustomize", directory], { encoding: "utf8" });
  assert.equal(run.status, 0, `kubectl kustomize ${directory}: ${run.stderr}`);
  return parseAllDocuments(run.stdout).map((doc, i) => {
    assert.deepEqual(doc.errors, []);
    return { where: `rendered: document ${i + 1}`, obj: doc.toJS() };
  });
}
const byName = (objects) =>
  Object.fromEntries(objects.map((o) => [`${o.obj.kind}/${o.obj.metadata.name}`, o.obj]));
const images = (objects) => objects.flatMap((o) => {
  const pod = o.obj.kind === "Job" ? o.obj.spec.template.spec : o.obj.spec;
  return (pod?.containers ?? []).map((c) => `${o.obj.metadata.name}: ${c.image}`);
});

test("the kustomization renders the same deployment as the files", () => {
  const objects = rendered(dir);
  assert.deepEqual(checkObjects(objects), []);
  // Every file is listed there, and the shipped image and count change nothing.
  assert.deepEqual(byName(objects), byName(deployment()));
});

test("the image and the pod count are one edit each", () => {
  const scratch = mkdtempSync(join(tmpdir(), "quenda-kustomize-"));
  try {
    cpSync(dir, scratch, { recursive: true });
    const edit = (name, from, to) => {
      const path = join(scratch, name);
      const text = readFileSync(path, "utf8");
      assert.ok(text.includes(from), `${name} holds ${from}`);
      writeFileSync(path, text.replace(from, to));
    };
    edit(kustomization, "newName: quenda\n", "newName: registry.example.com/team/quenda\n");
    edit(kustomization, "newTag: 0.1.0\n", "newTag: 0.2.0\n");
    edit("settings.yaml", 'QUENDA_PODS: "4"', 'QUENDA_PODS: "9"');

    const objects = rendered(scratch);
    assert.deepEqual(checkObjects(objects), []);
    const users = byName(objects)["Job/quenda-users"];
    assert.equal(users.spec.completions, 9);
    assert.equal(users.spec.parallelism, 9);
    assert.deepEqual(images(objects).sort(), ["quenda-gather", "quenda-results", "quenda-users"]
      .map((name) => `${name}: registry.example.com/team/quenda:0.2.0`));
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});
