// The task engine. A submit checks its body and pictures, starts rendering
// in a worker thread and answers a task code; status queries then see the
// task wait, run with rising progress and finish, over a few seconds (or
// follow the status sequence a scenario gave).
import crypto from 'node:crypto'
import { baseModels, loras } from './catalogue.mjs'
import { Refusal, invalid } from './reply.mjs'
import { imageSize, isDecodable, sniffImageType } from './render/image.mjs'
import { renderInWorker } from './render/run_job.mjs'
import { SUBMITS } from './task_requests.mjs'
import { checkFields } from './validate.mjs'

const DEFAULT_ROUND = { roundCount: 120, roundPeriod: 1, roundStart: 0 }
const DESCRIPTIONS = { 1: '绘图中', 2: '绘图完成', 3: '排队中', 5: '图片审核中' }
const AUDITED = new Set(['fluxVincentianPicture', 'vincentianPicture', 'picture', 'redraw', 'expansion'])
const MAX_RENDERS = 4

export class TaskEngine {
  constructor({ storage, scenario, timings, log, now = Date.now }) {
    this.now = now
    this.storage = storage
    this.scenario = scenario
    this.timings = timings
    this.log = log
    this.tasks = new Map()
    this.counter = 0
    this.running = 0
    this.queue = []
  }

  // Renders run a few at a time; the rest wait their turn.
  async render(job) {
    if (this.running >= MAX_RENDERS) await new Promise((resolve) => this.queue.push(resolve))
    this.running += 1
    try {
      return await renderInWorker(job)
    } finally {
      this.running -= 1
      this.queue.shift()?.()
    }
  }

  // Loads the pictures a body names; refuses addresses that are not this
  // storage's, objects that do not exist and pictures it cannot read.
  async loadPictures(named) {
    const images = {}
    const sizes = {}
    for (const [name, address] of Object.entries(named)) {
      const key = this.storage.keyFromAddress(address)
      if (!key) throw invalid(`图片地址无效：${name}`)
      const object = await this.storage.getObject(key)
      if (!object) throw invalid(`图片不存在：${name}`)
      if (!isDecodable(sniffImageType(object.bytes))) throw invalid(`不支持的图片格式：${name}，请使用PNG或JPEG图片`)
      const size = imageSize(object.bytes)
      if (!size || size.width === 0 || size.height === 0) throw invalid(`图片无法读取：${name}`)
      images[name] = object.bytes
      sizes[name] = size
    }
    return { images, sizes }
  }

  async submit(subpath, body, session) {
    const rule = SUBMITS[subpath]
    const error = checkFields(body, rule.fields) ?? rule.check?.(body) ?? null
    if (error) throw invalid(error)
    const { images, sizes } = await this.loadPictures(rule.pictures(body))
    const limit = rule.limit?.(body, sizes)
    if (limit) throw invalid(limit)
    const cdn = this.storage.cdnBase()
    const job = rule.job(body, images, { baseModels: baseModels(cdn), loras: loras(cdn) })
    const knobs = this.scenario.takeTask() ?? {}
    const taskCode = `${Date.now()}${String(++this.counter).padStart(4, '0')}${crypto.randomInt(100, 1000)}`
    const task = {
      taskCode,
      mode: rule.mode,
      userCode: session.userCode,
      createdAt: this.now(),
      polls: 0,
      knobs,
      outcome: null,
    }
    task.done = this.render(job)
      .then(async ({ images: pngs, json }) => {
        const urls = []
        for (const [i, png] of pngs.entries())
          urls.push(await this.storage.putObject(`results/${taskCode}/${i}.png`, png, 'image/png'))
        task.outcome = { urls, json }
      })
      .catch((error) => {
        this.log(`task ${taskCode} failed: ${error.message}`)
        task.outcome = { error: error.message }
      })
    this.tasks.set(taskCode, task)
    return {
      taskCode,
      roundCount: knobs.roundCount ?? DEFAULT_ROUND.roundCount,
      roundPeriod: knobs.roundPeriod ?? DEFAULT_ROUND.roundPeriod,
      roundStart: knobs.roundStart ?? DEFAULT_ROUND.roundStart,
    }
  }

  auditPasses(task, index) {
    const fail = task.knobs.auditFail
    if (fail === true) return false
    return !(Array.isArray(fail) && fail.includes(index))
  }

  // Status and progress of the poll that is being answered: the scenario's
  // sequence when one was given, else by the time since the submit.
  async currentStep(task) {
    const poll = task.polls++
    const { statuses, progress } = task.knobs
    if (statuses) {
      const status = statuses[Math.min(poll, statuses.length - 1)]
      if (status === 2) await task.done
      const scripted = progress?.[Math.min(poll, progress.length - 1)]
      return { status, progress: scripted ?? Math.round(((poll + 1) / (statuses.length + 1)) * 10000) / 10000 }
    }
    const waitMs = task.knobs.waitMs ?? this.timings.waitMs
    const runMs = task.knobs.runMs ?? this.timings.runMs
    const elapsed = this.now() - task.createdAt
    if (elapsed < waitMs) return { status: 3, progress: 0 }
    if (elapsed < waitMs + runMs || !task.outcome) {
      const share = runMs > 0 ? (elapsed - waitMs) / runMs : 1
      return { status: 1, progress: Math.round(Math.min(0.99, Math.max(0.01, share)) * 10000) / 10000 }
    }
    return { status: 2, progress: 1 }
  }

  async status(body, session) {
    const error = checkFields(body, { taskCode: { type: 'string', required: true, nonEmpty: true } })
    if (error) throw invalid(error)
    const task = this.tasks.get(body.taskCode)
    if (!task || task.userCode !== session.userCode) throw new Refusal('404', '任务不存在')
    let { status, progress } = await this.currentStep(task)
    let description =
      task.knobs.descriptions?.[Math.min(task.polls - 1, task.knobs.descriptions.length - 1)] ??
      DESCRIPTIONS[status] ??
      '任务失败'
    if (status === 2 && task.outcome?.error) {
      status = 4
      description = `任务失败：${task.outcome.error}`
    }
    const data = {
      taskCode: task.taskCode,
      taskStatus: status,
      description,
      drawingTaskProgressVO: { progress: status === 2 ? 1 : progress },
    }
    if (status !== 2) return data
    const { urls, json } = task.outcome
    if (task.mode === 'style') data.styleIdentifyResult = json
    else if (AUDITED.has(task.mode))
      data.result = urls.map((url, i) => ({ targetImageUrl: url, imageAuditStatus: this.auditPasses(task, i) }))
    else data.imageData = urls
    return data
  }

  list() {
    return [...this.tasks.values()].map(({ taskCode, mode, userCode, createdAt, polls, knobs, outcome }) => ({
      taskCode,
      mode,
      userCode,
      createdAt,
      polls,
      knobs,
      outcome,
    }))
  }

  // Waits until every render started so far has ended (for tests and for
  // a clean shutdown).
  async settle() {
    await Promise.all([...this.tasks.values()].map((t) => t.done))
  }
}
