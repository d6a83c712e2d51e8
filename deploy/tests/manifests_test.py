"""Checks of deploy/kubernetes: the manifests against the schemas of a pinned Kubernetes version,
the settings that must agree with each other and with the image, and the split into shards:
the StatefulSet's arguments, expanded for each pod as Kubernetes does, given to the daemon of the
build tree in dry runs against the devstack, cover every listed PDA exactly once.

Run by scripts/check-deploy with the project's virtual environment (PyYAML, kubernetes-validate);
QUILLON_BUILD_DIR names the build tree."""

import os
import re
import subprocess
import sys
import unittest

import yaml

import devstack
import project

MANIFESTS = os.path.join(project.ROOT, "deploy", "kubernetes")
BUILD = project.BUILD
# The oldest Kubernetes the manifests are written for; the pod-index label is on by default from
# 1.28 on.
KUBERNETES_VERSION = "1.30.0"
POD_INDEX_FIELD = "metadata.labels['apps.kubernetes.io/pod-index']"


def load(name):
    with open(os.path.join(MANIFESTS, name)) as file:
        return yaml.safe_load(file)


def expand(text, variables):
    """A container argument as the kubelet expands it: $(NAME) becomes the value of a variable
    defined for the container, $$ a single $, and anything else stays as written."""
    def replace(match):
        if match.group(0) == "$$":
            return "$"
        return variables.get(match.group(1), match.group(0))
    return re.sub(r"\$\$|\$\(([A-Za-z_][A-Za-z0-9_.-]*)\)", replace, text)


class Manifests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kustomization = load("kustomization.yaml")
        cls.statefulset = load("statefulset.yaml")
        cls.service = load("service.yaml")
        cls.pod = cls.statefulset["spec"]["template"]["spec"]
        (cls.container,) = cls.pod["containers"]
        cls.env = {item["name"]: item for item in cls.container["env"]}

    def test_every_manifest_passes_strict_validation(self):
        resources = self.kustomization["resources"]
        listed = sorted(name for name in os.listdir(MANIFESTS)
                        if name.endswith(".yaml") and name != "kustomization.yaml")
        self.assertEqual(sorted(resources), listed, "kustomization.yaml lists every manifest")
        validate = os.path.join(os.path.dirname(sys.executable), "kubernetes-validate")
        result = subprocess.run(
            [validate, "--strict", "--kubernetes-version", KUBERNETES_VERSION,
             *(os.path.join(MANIFESTS, name) for name in resources)],
            capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.count(" passed "), len(resources), result.stdout)
        # The optional extra has no schema there: its selector and port must still match.
        monitor = load("optional/servicemonitor.yaml")
        self.assertEqual(monitor["spec"]["selector"]["matchLabels"],
                         {"app.kubernetes.io/name": "quillon"})
        self.assertEqual(self.service["metadata"]["labels"], {"app.kubernetes.io/name": "quillon"})
        self.assertEqual(monitor["spec"]["endpoints"][0]["port"], "metrics")

    def test_the_metrics_port_is_the_images(self):
        image_port = project.metrics_port()
        (port,) = self.container["ports"]
        (service_port,) = self.service["spec"]["ports"]
        self.assertEqual((port["name"], port["containerPort"]), ("metrics", image_port))
        self.assertEqual((service_port["port"], service_port["targetPort"]),
                         (image_port, "metrics"))
        self.assertEqual(self.service["spec"]["clusterIP"], "None")
        for probe, path in (("livenessProbe", "/livez"), ("readinessProbe", "/readyz")):
            self.assertEqual(self.container[probe]["httpGet"], {"path": path, "port": "metrics"})

    def test_a_stop_finishes_the_posts_in_hand_within_the_grace_period(self):
        runner = int(self.env["QUILLON_RUNNER_TIMEOUT"]["value"])
        pocketbase = int(self.env["QUILLON_POCKETBASE_TIMEOUT"]["value"])
        # The runner's answer, then the record write, a login and the write again.
        self.assertGreater(self.pod["terminationGracePeriodSeconds"], runner + 3 * pocketbase)

    def test_secrets_state_and_sandbox(self):
        mounts = {mount["name"]: mount["mountPath"] for mount in self.container["volumeMounts"]}
        password_file = self.env["QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE"]["value"]
        self.assertEqual(os.path.dirname(password_file), mounts["pocketbase"])
        (secret_volume,) = [v for v in self.pod["volumes"] if v["name"] == "pocketbase"]
        self.assertEqual([item["path"] for item in secret_volume["secret"]["items"]],
                         [os.path.basename(password_file)])
        self.assertNotIn("QUILLON_POCKETBASE_SUPERUSER_PASSWORD", self.env)
        (claim,) = self.statefulset["spec"]["volumeClaimTemplates"]
        self.assertEqual(mounts[claim["metadata"]["name"]], self.env["QUILLON_STATE_DIR"]["value"])
        context = self.container["securityContext"]
        self.assertTrue(self.pod["securityContext"]["runAsNonRoot"] and context["runAsNonRoot"])
        self.assertNotEqual(self.pod["securityContext"]["runAsUser"], 0)
        self.assertEqual(self.pod["securityContext"]["seccompProfile"], {"type": "RuntimeDefault"})
        self.assertTrue(context["readOnlyRootFilesystem"])
        self.assertFalse(context["allowPrivilegeEscalation"])
        self.assertEqual(context["capabilities"], {"drop": ["ALL"]})

    def test_the_shards_of_the_pods_cover_every_pda_exactly_once(self):
        replicas = self.statefulset["spec"]["replicas"]
        self.assertEqual(self.env["POD_INDEX"]["valueFrom"]["fieldRef"]["fieldPath"],
                         POD_INDEX_FIELD)
        keys = {devstack.base58(devstack.key(seed)): devstack.key(seed) for seed in range(40)}
        quillon = os.path.join(BUILD, "bin", "quillon")
        by_pod = []
        with devstack.Devstack(BUILD, keys) as stack:
            for ordinal in range(replicas):
                # The variables of the container that Kubernetes knows by then: literal values,
                # and the pod index from its label.
                variables = {name: item.get("value", "") for name, item in self.env.items()
                             if "value" in item}
                variables["POD_INDEX"] = str(ordinal)
                args = [expand(arg, variables) for arg in self.container["args"]]
                result = subprocess.run(
                    [quillon, *args, "--once", "--dry-run"],
                    env={"PATH": os.environ["PATH"], "QUILLON_LOG": "info", "NO_COLOR": "1",
                         "QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE": os.path.join(
                             stack.secrets_dir, devstack.PASSWORD_FILE),
                         **stack.settings()},
                    cwd=stack.dir, capture_output=True, text=True, timeout=60)
                log = result.stdout + result.stderr
                self.assertEqual(result.returncode, 0, f"pod {ordinal}, args {args}:\n{log}")
                pdas = devstack.would_sweep(result.stdout)
                self.assertIn(f"Deposits to sweep: {len(pdas)}\n", result.stdout)
                # Pod K holds shard K of `replicas`: its ordinal, and N equal to replicas.
                self.assertEqual(
                    sorted(pdas),
                    sorted(p for p, k in keys.items() if devstack.shard_of(k, replicas) == ordinal),
                    f"pod {ordinal}, args {args}")
                by_pod.append(pdas)
        self.assertEqual(stack.runner_posts, 0)
        every = [pda for pdas in by_pod for pda in pdas]
        self.assertEqual(sorted(every), sorted(keys), "each PDA in exactly one shard")
        print(f"\nshards: {replicas} pods hold {[len(p) for p in by_pod]} of {len(keys)} PDAs,"
              " each exactly once", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
