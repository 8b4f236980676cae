// Offline checks of the Kubernetes manifests of deploy/k8s: each object
// against the Kubernetes schema of its kind (kubernetes-models), and what the
// objects promise each other, which no schema of one object can know: the
// gather waits for as many pods as the users Job has, reads where they wrote,
// and every claim and ConfigMap that a pod mounts exists.
//
//   node manifests.mjs FILE.yaml ...
//
// Exit status: 0 every object is valid; 1 something is wrong (each fault on
// stderr, with its file and object); 2 no file named.
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { parseAllDocuments } from "yaml";
import * as core from "kubernetes-models/v1";
import * as batch from "kubernetes-models/batch/v1";

const modelsByApiVersion = { v1: core, "batch/v1": batch };

// Where the entry points look when the manifests set nothing else.
const defaults = { QUENDA_SHARED: "/shared", QUENDA_WORKSPACE_DIR: "/etc/quenda/workspace" };
// What the users and the gather must agree on to find each other's files.
const sharedSettings = ["QUENDA_RUN", "QUENDA_ITERATIONS", "QUENDA_WORKSPACE"];

// Every YAML document of the files, as { where, obj }, and the faults that
// kept a file or document from being read.
export function loadManifests(files) {
  const objects = [];
  const errors = [];
  for (const file of files) {
    let text;
    try {
      text = readFileSync(file, "utf8");
    } catch (e) {
      errors.push(`${file}: ${e.message}`);
      continue;
    }
    parseAllDocuments(text, { prettyErrors: true }).forEach((doc, i) => {
      const where = `${file}: document ${i + 1}`;
      const faults = [...doc.errors, ...doc.warnings];
      for (const fault of faults) errors.push(`${where}: ${fault.message}`);
      if (faults.length > 0) return;
      const obj = doc.toJS();
      if (obj === null || obj === undefined) return;
      if (typeof obj !== "object" || Array.isArray(obj)) {
        errors.push(`${where}: a Kubernetes object is a mapping, not ${JSON.stringify(obj)}`);
        return;
      }
      objects.push({ where, obj });
    });
  }
  return { objects, errors };
}

function label({ where, obj }) {
  return `${where}: ${obj.kind ?? "(no kind)"} ${obj.metadata?.name ?? "(no name)"}`;
}

function schemaFaults(object) {
  const { apiVersion, kind } = object.obj;
  const Model = modelsByApiVersion[apiVersion]?.[kind];
  if (typeof Model !== "function" || Model.kind !== kind || Model.apiVersion !== apiVersion) {
    return [`${label(object)}: no Kubernetes schema here for apiVersion ${apiVersion} kind ${kind}`];
  }
  try {
    new Model(object.obj).validate();
    return [];
  } catch (e) {
    // validate() throws a ValidationError whose `errors` are ajv's, one for
    // each fault: the path in the object and what is wrong there.
    if (!Array.isArray(e.errors)) return [`${label(object)}: ${e.message}`];
    return e.errors.map((fault) => {
      const allowed = fault.params?.allowedValues;
      return `${label(object)}: ${fault.instancePath || "/"} ${fault.message}` +
        (allowed ? ` (${allowed.join(", ")})` : "");
    });
  }
}

// A name that a Job, its pods and their host names can carry.
function nameFaults(object) {
  const name = object.obj.metadata?.name;
  if (typeof name === "string" && name.length <= 63 && /^[a-z0-9]([-a-z0-9]*[a-z0-9])?$/.test(name)) {
    return [];
  }
  return [`${label(object)}: metadata.name must be lower-case letters, digits and '-', at most 63`];
}

function deploymentFaults(objects) {
  const faults = [];
  const ofKind = (kind) => objects.filter((o) => o.obj.kind === kind);
  const named = (kind, name) => ofKind(kind).find((o) => o.obj.metadata?.name === name);
  const jobs = ofKind("Job");

  const indexed = jobs.filter((j) => j.obj.spec?.completionMode === "Indexed");
  if (indexed.length !== 1) {
    faults.push(`the users must be one Job with spec.completionMode Indexed; there are ${indexed.length}`);
  }
  const completions = indexed[0]?.obj.spec?.completions;
  for (const job of indexed) {
    const { parallelism } = job.obj.spec;
    if (!Number.isInteger(completions) || parallelism !== completions) {
      faults.push(`${label(job)}: parallelism (${parallelism}) must equal completions ` +
        `(${completions}), so that every user runs at once`);
    }
  }

  const podSpecs = [
    ...jobs.map((job) => [job, job.obj.spec?.template?.spec ?? {}]),
    ...ofKind("Pod").map((pod) => [pod, pod.obj.spec ?? {}]),
  ];
  for (const [owner, pod] of podSpecs) {
    for (const volume of pod.volumes ?? []) {
      if (volume.configMap && !named("ConfigMap", volume.configMap.name)) {
        faults.push(`${label(owner)}: volume ${volume.name} is ConfigMap ${volume.configMap.name}, ` +
          "which no manifest defines");
      }
      const claimName = volume.persistentVolumeClaim?.claimName;
      if (claimName === undefined) continue;
      const claim = named("PersistentVolumeClaim", claimName);
      if (!claim) {
        faults.push(`${label(owner)}: volume ${volume.name} is claim ${claimName}, which no manifest defines`);
      } else if (!(claim.obj.spec?.accessModes ?? []).includes("ReadWriteMany")) {
        faults.push(`${label(claim)}: every pod mounts it at once, so its accessModes must hold ReadWriteMany`);
      }
    }
  }

  const agreed = {};
  for (const job of jobs) {
    const pod = job.obj.spec?.template?.spec ?? {};
    const volumes = new Map((pod.volumes ?? []).map((v) => [v.name, v]));

    for (const container of pod.containers ?? []) {
      const where = `${label(job)}: container ${container.name}`;
      const env = {};
      for (const source of container.envFrom ?? []) {
        const name = source.configMapRef?.name;
        if (name === undefined) continue;
        const map = named("ConfigMap", name);
        if (!map) faults.push(`${where}: envFrom names ConfigMap ${name}, which no manifest defines`);
        Object.assign(env, map?.obj.data ?? {});
      }
      for (const variable of container.env ?? []) {
        if ("value" in variable) env[variable.name] = variable.value;
      }

      const mountAt = (path) => (container.volumeMounts ?? []).find((m) => m.mountPath === path);
      for (const [variable, source] of [["QUENDA_SHARED", "persistentVolumeClaim"],
                                        ["QUENDA_WORKSPACE_DIR", "configMap"]]) {
        const path = env[variable] ?? defaults[variable];
        const mount = mountAt(path);
        if (!mount || !volumes.get(mount.name)?.[source]) {
          faults.push(`${where}: ${variable} is ${path}, but no ${source} volume is mounted there`);
        }
      }
      if (job.obj.spec?.completionMode !== "Indexed") {
        if (Number.isInteger(completions) && env.QUENDA_PODS !== String(completions)) {
          faults.push(`${where}: QUENDA_PODS is ${env.QUENDA_PODS}, but the users Job has ` +
            `${completions} completions: the gather would wait for the wrong pods`);
        }
        const deadline = job.obj.spec?.activeDeadlineSeconds;
        const waiting = Number(env.QUENDA_GATHER_TIMEOUT ?? 0);
        if (deadline !== undefined && !(waiting < deadline)) {
          faults.push(`${where}: QUENDA_GATHER_TIMEOUT (${env.QUENDA_GATHER_TIMEOUT}) must be less than ` +
            `activeDeadlineSeconds (${deadline}), or the Job ends before the verdict is written`);
        }
      }
      for (const setting of sharedSettings) {
        const value = env[setting];
        if (!(setting in agreed)) agreed[setting] = { value, where };
        else if (agreed[setting].value !== value) {
          faults.push(`${where}: ${setting} is ${value}, but ${agreed[setting].where} has ` +
            `${agreed[setting].value}: users and gather must agree`);
        }
      }
    }
  }
  return faults;
}

// Every fault of the objects, as text; none when they are a valid deployment.
export function checkObjects(objects) {
  return [
    ...objects.flatMap((o) => [...schemaFaults(o), ...nameFaults(o)]),
    ...deploymentFaults(objects),
  ];
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error("usage: node manifests.mjs FILE.yaml ...");
    process.exit(2);
  }
  const { objects, errors } = loadManifests(files);
  const faults = [...errors, ...checkObjects(objects)];
  for (const fault of faults) console.error(fault);
  if (faults.length > 0) {
    console.error(`${faults.length} faults in ${files.length} files`);
    process.exit(1);
  }
  const kinds = [...new Set(objects.map((o) => o.obj.kind))].join(", ");
  console.log(`${objects.length} objects (${kinds}) in ${files.length} files: valid`);
}
