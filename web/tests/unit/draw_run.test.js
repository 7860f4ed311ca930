// The generation run end to end against a fake bridge, service and clock:
// the main road of text to image with flux, every way it can end, and the
// editor messages it must ignore.
import { describe, expect, it } from 'vitest'
import { EDITOR_WAIT_MS } from '@/views/draw/run'
import { auditedResults, doneReply, envelope, flush, makeWorld } from './draw_run_support'

const SELECTION = '10,20,110,70,0,0,512,512'
const running = (progress, description = '绘图中') =>
  envelope({ taskStatus: 1, description, drawingTaskProgressVO: { progress } })

// Presses "立即生成" and lets the run reach its wait for the selection.
async function pressGenerate(world) {
  world.run.generate()
  await flush()
}

// Presses "立即生成", answers the selection and lets the run submit and poll
// until it waits for the placement messages (or ends).
async function runToPlacement(world, selection = SELECTION) {
  await pressGenerate(world)
  await world.message('selectionBounds', selection)
  await world.clock.advance(30_000)
}

function lastRecord(world) {
  const records = world.records()
  return records[records.length - 1]
}

describe('the main road', () => {
  it('goes from the button to the last placed image and logs once', async () => {
    const world = makeWorld({
      statuses: [
        envelope({ taskStatus: 3, description: '排队中' }),
        running(0.4567),
        doneReply(auditedResults([true, true])),
      ],
    })
    await pressGenerate(world)
    expect(world.state.isDraw).toBe(true)
    expect(world.toasts[0]).toEqual({ type: 'closeAll' })
    expect(world.callsOf('execute_jsx')).toEqual([{ pspath: '/opt/editor/Photoshop.app' }])

    world.clock.time += 250
    await world.message('selectionBounds', '10.4,20.6,110.4,70.6,0,0,512,512')
    expect(world.submits).toEqual([
      {
        mode: 'fluxVincentianPicture',
        body: { prompt: 'a cat on a roof', targetImgHigh: 512, targetImgWidth: 512, quality: '1' },
      },
    ])
    expect(world.state.taskId).toBe('T-1')
    expect(world.statusQueries).toHaveLength(1)
    expect(world.state.drawStatus).toBe('排队中')

    await world.clock.advance(2000)
    expect(world.state.progress).toBe(45.67)
    await world.clock.advance(2000)
    expect(world.callsOf('save_change_image')).toEqual([
      { urls: ['http://cdn/r0.png', 'http://cdn/r1.png'], savepath: '/home/user/Downloads' },
    ])
    expect(world.callsOf('draw_image')).toEqual([
      { x: 10, y: 21, width: 100, height: 50, pspath: '/opt/editor/Photoshop.app' },
    ])
    expect(world.logs).toHaveLength(0)

    await world.message('placeImageAtCoordinate', '0')
    expect(world.state.drawStatus).toBe('正在绘制第1张图片...')
    await world.message('placeImageAtCoordinate', '1')
    expect(world.state.drawStatus).toBe('正在绘制第2张图片...')
    expect(world.logs).toHaveLength(1)
    const record = lastRecord(world)
    expect(record.response_str).toBe(JSON.stringify(auditedResults([true, true])))
    expect(record.task_id).toBe('T-1')
    expect(record.position_time).toBe(250)
    for (const field of ['ps_status_time', 'request_time', 'polling_time', 'picture_paint_time', 'total_time']) {
      expect(record[field]).toBeGreaterThanOrEqual(0)
    }
    expect(record.request_time).toBe(4000)
    expect(world.state.isDraw).toBe(true)

    await world.clock.advance(100)
    expect(world.state).toMatchObject({ isDraw: false, taskId: '', progress: 1, drawStatus: '获取PS数据中' })
    expect(world.state.successResult).toEqual([])
    expect(world.errors()).toEqual([])
    expect(world.clock.pending()).toBe(0)
  })

  it('ends at the count of saved files when the back end saved fewer', async () => {
    const world = makeWorld({ statuses: [doneReply(auditedResults([true, true, true]))] })
    world.run.invoke = ((invoke) => (name, args) => {
      if (name === 'save_change_image') world.run.onMessage('saveImagePath', '/d/qmv_1_1000.png;/d/qmv_1_2000.png')
      return invoke(name, args)
    })(world.run.invoke)
    await runToPlacement(world)
    await world.message('placeImageAtCoordinate', '0')
    expect(world.logs).toHaveLength(0)
    await world.message('placeImageAtCoordinate', '1')
    expect(world.logs).toHaveLength(1)
    await world.clock.advance(100)
    expect(world.state.isDraw).toBe(false)
  })

  it('finishes when the saved-files announcement comes after the placed images', async () => {
    const world = makeWorld({ statuses: [doneReply(auditedResults([true, true]))] })
    await runToPlacement(world)
    await world.message('placeImageAtCoordinate', '0')
    expect(world.logs).toHaveLength(0)
    await world.message('saveImagePath', '/d/qmv_1_1000.png')
    expect(world.logs).toHaveLength(1)
  })

  it('polls every roundPeriod, below a second too', async () => {
    const world = makeWorld({
      submit: envelope({ taskCode: 'T-2', roundCount: 5, roundPeriod: 0.4 }),
      statuses: [running(0.1), running(0.2), doneReply(auditedResults([true]))],
    })
    await pressGenerate(world)
    await world.message('selectionBounds', SELECTION)
    await world.clock.advance(5000)
    const times = world.statusQueries.map((query) => query.at)
    expect(times).toHaveLength(3)
    expect(times[1] - times[0]).toBe(400)
    expect(times[2] - times[1]).toBe(400)
  })

  it('keeps the record in the journal when the collector is down', async () => {
    const world = makeWorld({ logFails: true, commands: { get_ps_status: true } })
    await pressGenerate(world)
    expect(world.logs).toHaveLength(1)
    expect(world.journal).toEqual([world.logs[0]])
  })
})

describe('how a run ends', () => {
  // Each row drives one ending and states the toast, the log record's
  // response_str (null: no record) and the state after.
  const rows = [
    {
      name: 'editor not running',
      world: { commands: { get_ps_status: true } },
      drive: pressGenerate,
      toast: '请先打开Photoshop',
      log: '未开启Photoshop',
      flagOnly: true,
    },
    {
      name: 'status check rejected',
      world: { commands: { get_ps_status: new Error('tasklist failed') } },
      drive: pressGenerate,
      toast: '请先打开Photoshop',
      log: '未开启Photoshop',
      flagOnly: true,
    },
    {
      name: 'empty prompt',
      world: { inputs: { promptValue: '' } },
      drive: pressGenerate,
      toast: '请填写提示词',
      log: null,
      flagOnly: true,
    },
    {
      name: 'selection script rejected',
      world: { commands: { execute_jsx: new Error('JSX execution failed: broken pipe') } },
      drive: pressGenerate,
      toast: '生成失败',
      log: '保存位置失败JSX execution failed: broken pipe',
      flagOnly: true,
    },
    {
      name: 'no selection in the editor',
      drive: (world) => runToPlacement(world, '1000'),
      toast: '请在Photoshop中选择区域！',
      log: '请在Photoshop中选择区域！',
      flagOnly: true,
    },
    {
      name: 'selection data that is not eight numbers',
      drive: (world) => runToPlacement(world, '1,2,3'),
      toast: '生成失败',
      log: '选区数据无效："1,2,3"',
      flagOnly: true,
    },
    {
      name: 'size out of range',
      world: { inputs: { dimensions: { checked: false, widthValue: '2000', heightValue: 512 } } },
      drive: (world) => runToPlacement(world),
      toast: '宽高不得大于1024',
      log: null,
      flagOnly: true,
    },
    {
      name: 'submit refused',
      world: { submit: envelope(null, '1001', '余额不足') },
      drive: (world) => runToPlacement(world),
      toast: '余额不足',
      log: JSON.stringify(envelope(null, '1001', '余额不足')),
      flagOnly: true,
    },
    {
      name: 'a "200" submit without a task code',
      world: { submit: envelope({ roundCount: 3 }) },
      drive: (world) => runToPlacement(world),
      toast: '任务提交失败，请稍后重试',
      log: JSON.stringify(envelope({ roundCount: 3 })),
      flagOnly: true,
    },
    {
      name: 'submit failed with an HTTP status',
      world: { submit: () => Promise.reject(500) },
      drive: (world) => runToPlacement(world),
      toast: '网络异常，请稍后重试',
      log: '500',
      flagOnly: true,
    },
    {
      name: 'submit timed out',
      world: { submit: new Error('Request timed out') },
      drive: (world) => runToPlacement(world),
      toast: '网络异常，请稍后重试',
      log: '{}',
      flagOnly: true,
    },
    {
      name: 'task failed',
      world: { statuses: [envelope({ taskStatus: 4, description: '失败' })] },
      drive: (world) => runToPlacement(world),
      toast: '任务失败！任务Id：T-1',
      log: JSON.stringify(envelope({ taskStatus: 4, description: '失败' })),
      after: { isDraw: false, taskId: 'T-1', progress: 1, drawStatus: '获取PS数据中' },
    },
    {
      name: 'a submit reply without a polling limit',
      world: { submit: envelope({ taskCode: 'T-7', roundPeriod: 2 }) },
      drive: (world) => runToPlacement(world),
      toast: '任务失败！任务Id：T-7',
      log: JSON.stringify(envelope({ taskCode: 'T-7', roundPeriod: 2 })),
      after: { isDraw: false, taskId: 'T-7', progress: 1 },
    },
    ...[0, 0.001, -2, 3_000_000].map((roundPeriod) => ({
      name: `a polling period of ${roundPeriod} s, which a timer cannot keep`,
      world: { submit: envelope({ taskCode: 'T-9', roundCount: 3, roundPeriod }) },
      drive: (world) => runToPlacement(world),
      toast: '任务失败！任务Id：T-9',
      log: JSON.stringify(envelope({ taskCode: 'T-9', roundCount: 3, roundPeriod })),
      after: { isDraw: false, taskId: 'T-9', progress: 1 },
      check: (world) => expect(world.statusQueries).toEqual([]),
    })),
    {
      name: 'a polling limit of 0',
      world: { submit: envelope({ taskCode: 'T-8', roundCount: 0, roundPeriod: 2 }) },
      drive: (world) => runToPlacement(world),
      toast: '任务失败！任务Id：T-8',
      log: null,
      after: { isDraw: false, taskId: '', progress: 1, drawStatus: '获取PS数据中' },
      check: (world) => expect(world.statusQueries).toEqual([]),
    },
    {
      name: 'polling limit reached',
      world: { submit: envelope({ taskCode: 'T-3', roundCount: 3, roundPeriod: 2 }), statuses: [running(0)] },
      drive: (world) => runToPlacement(world),
      toast: '任务失败！任务Id：T-3',
      log: null,
      after: { isDraw: false, taskId: '', progress: 1, drawStatus: '获取PS数据中' },
      check: (world) => expect(world.statusQueries).toHaveLength(3),
    },
    {
      name: 'every result fails the audit',
      world: { statuses: [doneReply(auditedResults([false, false, false, false]))] },
      drive: (world) => runToPlacement(world),
      toast: '部分图片违规，无法展示',
      log: '图片违规，没有可展示的图片',
      after: { isDraw: false, taskId: '' },
      check: (world) => expect(world.callsOf('save_change_image')).toEqual([]),
    },
    {
      name: 'a missing result list',
      world: { statuses: [envelope({ taskStatus: 2 })] },
      drive: (world) => runToPlacement(world),
      toast: null,
      log: '图片违规，没有可展示的图片',
      after: { isDraw: false },
    },
    {
      name: 'download failed',
      world: { commands: { save_change_image: new Error('所有图片下载失败') } },
      drive: (world) => runToPlacement(world),
      toast: '当前网络较差，请稍后再试',
      log: '图片下载失败---所有图片下载失败',
      after: { isDraw: false, taskId: '' },
    },
    {
      name: 'placement command rejected',
      world: { commands: { draw_image: new Error('invalid args `pspath` for command `draw_image`: null') } },
      drive: (world) => runToPlacement(world),
      toast: null,
      log: JSON.stringify('invalid args `pspath` for command `draw_image`: null'),
      after: { isDraw: false },
    },
    {
      name: 'placement message with a code',
      drive: async (world) => {
        await runToPlacement(world)
        await world.message('placeImageAtCoordinate', '1010')
      },
      toast: '绘图失败，请检查Photoshop是否打开',
      log: '绘图失败，请检查Photoshop是否打开',
      after: { isDraw: false },
    },
    {
      name: 'no selection message within a minute',
      drive: async (world) => {
        await pressGenerate(world)
        await world.clock.advance(EDITOR_WAIT_MS)
      },
      toast: 'Photoshop未响应，请重试',
      log: 'Photoshop未响应，未收到selectionBounds消息',
      after: { isDraw: false, progress: 1 },
    },
    {
      name: 'no placement message within a minute',
      world: { statuses: [doneReply(auditedResults([true, true]))] },
      drive: async (world) => {
        await runToPlacement(world)
        await world.message('placeImageAtCoordinate', '0')
        await world.clock.advance(EDITOR_WAIT_MS)
      },
      toast: 'Photoshop未响应，请重试',
      log: 'Photoshop未响应，未收到placeImageAtCoordinate消息',
      after: { isDraw: false },
    },
  ]

  it.each(rows)('$name', async (row) => {
    const world = makeWorld(row.world)
    await row.drive(world)
    await world.clock.advance(EDITOR_WAIT_MS * 2)
    const errors = world.errors()
    if (row.toast) expect(errors).toContain(row.toast)
    else expect(errors).toEqual([])
    if (row.log === null) expect(world.logs).toEqual([])
    else {
      expect(world.logs).toHaveLength(1)
      expect(lastRecord(world).response_str).toBe(row.log)
    }
    expect(world.state.isDraw).toBe(false)
    if (row.flagOnly) expect(world.state.progress).toBe(0)
    if (row.after) expect(world.state).toMatchObject(row.after)
    if (row.check) row.check(world)
    expect(world.clock.pending()).toBe(0)
  })

  it('goes on with the results that passed the audit', async () => {
    const world = makeWorld({ statuses: [doneReply(auditedResults([true, false, true, false]))] })
    await runToPlacement(world)
    expect(world.errors()).toEqual(['部分图片违规，无法展示'])
    expect(world.callsOf('save_change_image')[0].urls).toEqual(['http://cdn/r0.png', 'http://cdn/r2.png'])
    await world.message('placeImageAtCoordinate', '0')
    await world.message('placeImageAtCoordinate', '1')
    expect(world.logs).toHaveLength(1)
  })

  it('opens the editor-path dialog when the selection script cannot start the editor', async () => {
    const world = makeWorld({ commands: { execute_jsx: new Error('系统找不到指定的文件。 (os error 2)') } })
    await pressGenerate(world)
    expect(world.state.appVisible).toBe(true)
  })

  it('asks with no path and logs the missing path when none is stored', async () => {
    const world = makeWorld({
      storage: { photoshop_path: '' },
      commands: {
        execute_jsx: (args) =>
          args.pspath === null ? Promise.reject('invalid args `pspath` for command `execute_jsx`: null') : '200',
      },
    })
    world.storage.removeItem('photoshop_path')
    await pressGenerate(world)
    expect(world.errors()).toEqual(['生成失败'])
    expect(world.state.appVisible).toBe(false)
    expect(lastRecord(world).photoshop_path).toBe('未获取到路径')
  })

  it('measures the status check when the editor is not running', async () => {
    const world = makeWorld({
      commands: { get_ps_status: () => new Promise((resolve) => world.clock.setTimeout(() => resolve(true), 40)) },
    })
    world.run.generate()
    await world.clock.advance(40)
    expect(lastRecord(world).ps_status_time).toBe(40)
  })
})

describe('editor messages the run did not ask for', () => {
  it('ignores a selection while idle', async () => {
    const world = makeWorld()
    await world.message('selectionBounds', SELECTION)
    expect(world.submits).toEqual([])
    expect(world.calls).toEqual([])
  })

  it('submits once for a duplicated selection', async () => {
    const world = makeWorld({ statuses: [running(0.1)] })
    await pressGenerate(world)
    await world.message('selectionBounds', SELECTION)
    await world.message('selectionBounds', SELECTION)
    expect(world.submits).toHaveLength(1)
  })

  it('ignores placement messages before the placement and stray ones after the run', async () => {
    const world = makeWorld()
    await pressGenerate(world)
    await world.message('placeImageAtCoordinate', '0')
    await world.message('placeImageAtMask', '1010')
    expect(world.logs).toEqual([])
    await world.message('selectionBounds', SELECTION)
    await world.clock.advance(10_000)
    await world.message('placeImageAtCoordinate', '0')
    await world.clock.advance(100)
    expect(world.state.isDraw).toBe(false)
    await world.message('placeImageAtCoordinate', '0')
    await world.message('placeImageAtCoordinate', '1010')
    expect(world.logs).toHaveLength(1)
    expect(world.errors()).toEqual([])
  })

  it('ignores a second press while a run is under way', async () => {
    const world = makeWorld()
    await pressGenerate(world)
    world.run.generate()
    await flush()
    expect(world.callsOf('get_ps_status')).toHaveLength(1)
  })
})

describe('leaving the page', () => {
  it('stops polling and ignores late replies', async () => {
    const world = makeWorld({ statuses: [running(0.3)] })
    await pressGenerate(world)
    await world.message('selectionBounds', SELECTION)
    expect(world.statusQueries).toHaveLength(1)
    world.run.destroy()
    await world.clock.advance(60_000)
    expect(world.statusQueries).toHaveLength(1)
    expect(world.clock.pending()).toBe(0)
    await world.message('placeImageAtCoordinate', '0')
    expect(world.logs).toEqual([])
  })

  it('leaves no timer behind when it goes right after the last picture is placed', async () => {
    const world = makeWorld()
    await runToPlacement(world)
    await world.message('placeImageAtCoordinate', '0')
    expect(world.logs).toHaveLength(1)
    expect(world.state.isDraw).toBe(true)
    world.run.destroy()
    expect(world.clock.pending()).toBe(0)
  })
})

describe('runs that upload', () => {
  const JPEG = 'data:image/jpeg;base64,/9j/4AAQ'
  const pictureInputs = {
    originImageUrl: JPEG,
    model: null,
    advanced: { frequency: 20, correlation: 7, sampler: 'DPM++ 2M Karras', seed: -1 },
    selectedQuantity: 1,
    controlList: [],
    controlOpen: false,
  }
  const uploaderOf = (outcomes) => {
    const batches = []
    return {
      batches,
      upload(files) {
        batches.push(files.map((file) => file.name))
        const outcome = outcomes[Math.min(batches.length - 1, outcomes.length - 1)]
        return Promise.resolve(outcome)
      },
    }
  }

  it('sends image to image with the uploaded source and times the batch', async () => {
    const uploader = uploaderOf([{ addresses: ['http://cdn/src.jpg'], milliseconds: 321 }])
    const world = makeWorld({ mode: 'picture', inputs: pictureInputs, run: { uploader, uuid: () => 'U' } })
    await runToPlacement(world)
    expect(uploader.batches).toEqual([['U.jpg']])
    expect(world.submits[0]).toMatchObject({ mode: 'picture', body: { sourceImageUrl: 'http://cdn/src.jpg' } })
    await world.message('placeImageAtCoordinate', '0')
    expect(lastRecord(world).picture_upload_time).toBe(321)
  })

  it('ends with its toast and one record when the uploads give up', async () => {
    const uploader = uploaderOf([{ failure: '{"status":403}' }])
    const world = makeWorld({ mode: 'picture', inputs: pictureInputs, run: { uploader } })
    await runToPlacement(world)
    expect(world.errors()).toEqual(['图片上传失败'])
    expect(world.records().map((record) => record.response_str)).toEqual(['图片上传失败{"status":403}'])
    expect(world.submits).toEqual([])
    expect(world.state.isDraw).toBe(false)
  })

  it('refuses image to image without a source picture before asking the editor', async () => {
    const world = makeWorld({ mode: 'picture', inputs: { ...pictureInputs, originImageUrl: '' } })
    await pressGenerate(world)
    expect(world.errors()).toEqual(['请上传原图或从ps中选图'])
    expect(world.callsOf('execute_jsx')).toEqual([])
  })
})

describe('tools that ask the selection when their task is done', () => {
  const JPEG = 'data:image/jpeg;base64,/9j/4AAQ'
  const toolInputs = {
    originImageUrl: JPEG,
    gain: '4',
    expansion: { horizontal: 1.25, portrait: 1.25, selectedQuantity: 1 },
  }
  const uploader = { upload: () => Promise.resolve({ addresses: ['http://cdn/src.jpg'], milliseconds: 5 }) }
  const resolutionDone = envelope({ taskStatus: 2, imageData: ['http://cdn/big.png'] })

  async function runTool(world) {
    world.run.generate()
    await flush()
    await world.clock.advance(10_000)
  }

  it('super-resolution uploads and submits first, then places at the selection', async () => {
    const world = makeWorld({ mode: 'resolution', inputs: toolInputs, statuses: [resolutionDone], run: { uploader } })
    await runTool(world)
    expect(world.events).toEqual([['超分', '超分']])
    expect(world.submits[0].body).toEqual({ sourceImage: 'http://cdn/src.jpg', upscalingResize: '4' })
    expect(world.callsOf('execute_jsx')).toHaveLength(1)
    await world.message('selectionBounds', '40,30,140,110,40,30,140,110')
    expect(world.callsOf('save_change_image')).toEqual([
      { urls: ['http://cdn/big.png'], savepath: '/home/user/Downloads' },
    ])
    await world.message('placeImageAtCoordinate', '0')
    expect(lastRecord(world).draw_type).toBe('resolution')
  })

  it('without a selection ("1000") saves the results, places nothing and says where they are', async () => {
    const world = makeWorld({ mode: 'resolution', inputs: toolInputs, statuses: [resolutionDone], run: { uploader } })
    await runTool(world)
    await world.message('selectionBounds', '1000')
    expect(world.callsOf('save_change_image')).toHaveLength(1)
    expect(world.callsOf('draw_image')).toEqual([])
    expect(world.toasts.at(-1)).toEqual({
      type: 'success',
      message: '由于您未在PS中选择图像生成区域，请在“生成结果”中查看结果',
      duration: 5000,
    })
    expect(lastRecord(world).response_str).toBe('没有选区,不用绘图,结果存放在生成结果中')
    expect(world.state.isDraw).toBe(false)
  })

  it('with another code ("1006") shows its text and saves nothing', async () => {
    const world = makeWorld({ mode: 'expansion', inputs: toolInputs, run: { uploader } })
    await runTool(world)
    await world.message('selectionBounds', '1006')
    expect(world.callsOf('save_change_image')).toEqual([])
    expect(world.errors()).toEqual(['没有找到活动文档'])
    expect(lastRecord(world).response_str).toBe('没有找到活动文档')
  })

  it('logs the fixed text when the expansion submit fails', async () => {
    const world = makeWorld({ mode: 'expansion', inputs: toolInputs, submit: new Error('offline'), run: { uploader } })
    await runTool(world)
    expect(world.errors()).toEqual(['网络异常，请稍后重试'])
    expect(lastRecord(world).response_str).toBe('网络异常无法获取task_id导致图片拓展失败')
  })

  it('style recognition shows its tables and opens their panel', async () => {
    let opened = 0
    const groups = [{ modelCustomCode: 'M1', score: '0.875' }]
    const world = makeWorld({
      inputs: toolInputs,
      statuses: [envelope({ taskStatus: 2, styleIdentifyResult: groups })],
      run: { uploader, hooks: { openRecognitionPanel: () => (opened += 1), openReopenDialog: () => {} } },
    })
    world.state.selectedFun = 'style'
    world.run.recognize()
    expect(world.state.isRecognizing).toBe(true)
    await world.clock.advance(5000)
    expect(world.calls.map((call) => call.name)).not.toContain('get_ps_status')
    expect(world.state.styleIdentifyResult).toEqual(groups)
    expect(world.toasts.at(-1)).toEqual({ type: 'success', message: '识别成功' })
    expect(opened).toBe(1)
    expect(world.logs).toEqual([])
    expect(world.state.isRecognizing).toBe(false)
  })

  it('style recognition without a picture asks to upload one', async () => {
    const world = makeWorld({ inputs: { originImageUrl: '' } })
    world.state.selectedFun = 'style'
    world.run.recognize()
    await flush()
    expect(world.errors()).toEqual(['请先上传图片'])
    expect(world.state.isRecognizing).toBe(false)
  })
})
