// The groups of a workspace as the text and file features name them.
import FEATURE_TEXTS from './texts.js';

// Every group of every project, each with its project.
export function groupViews(workspace) {
  return (workspace?.projects ?? []).flatMap((project) => (project.groups ?? []).map((group) => ({ project, group })));
}

// The group and project of a group id in the workspace, or null.
export function findGroup(workspace, groupId) {
  return groupViews(workspace).find((g) => g.group.id === groupId) ?? null;
}

// "{group} ({project})" when the group is in the workspace, else `fallback`.
export function groupName(workspace, groupId, fallback) {
  const found = groupId ? findGroup(workspace, groupId) : null;
  return found ? FEATURE_TEXTS.groupInProject(found.group.name, found.project.name) : fallback;
}
